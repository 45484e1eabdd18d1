/*
 * Hashes header and data in two updates, which spares building one buffer that holds both.
 */
#include "git/blob.h"

#include <string>

#include "base/crypto.h"

namespace orvane::git {

Hash BlobID(std::string_view data) {
  base::SHA1Hasher h;
  std::string header = "blob " + std::to_string(data.size());
  header.push_back('\0');
  h.Update(header);
  h.Update(data);
  Hash id;
  id.b = h.Final();
  return id;
}

}  // namespace orvane::git
