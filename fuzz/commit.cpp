// Commit objects: headers, signatures, the first line and Claude's marks.
#include <cstddef>
#include <cstdint>

#include "base/text.h"
#include "repos/commit.h"
#include "repos/read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvane::repos;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  commit c = parseCommit(bytes);
  // parseCommit hands back a commit for whatever bytes it gets, so the message may be arbitrary.
  // Its first line must still come out as valid UTF-8 without a newline, and may be empty.
  std::string line = firstLine(c.message);
  if (!orvane::base::IsValidUTF8(line) || line.find('\n') != std::string::npos) __builtin_trap();
  (void)claudeCommit(c.authorName, c.message);
  (void)parseSignature(bytes);
  (void)parseHash(bytes);
  return 0;
}
