#include "remote/fileio.h"

#include "store/fs.h"

namespace orvane::remote {

namespace fs = store::fs;

namespace {
struct tooLargeTag {};
}  // namespace

base::Error tooLargeError(const std::string& path, size_t limit) {
  return base::Error::WithPayload("read " + path + ": larger than " + std::to_string(limit) + " bytes",
                                  base::ErrorKind::None, tooLargeTag{});
}

bool isTooLarge(const base::Error& e) { return e.As<tooLargeTag>() != nullptr; }

base::Error writeReplacing(const std::string& path, std::string_view data) {
  if (auto e = fs::MkdirAll(fs::Parent(path))) return e;
  std::string tmp = path + ".tmp";
  // A fresh file, so that it is made for the owner only; an old ".tmp" would keep its access.
  fs::Remove(tmp);
  auto h = fs::OpenWrite(tmp, true);
  if (!h) return h.error();
  base::Error err = fs::Write(*h, data, tmp).err;
  if (!err) err = fs::Sync(*h, tmp);
  base::Error cerr = fs::Close(*h, tmp);
  if (!err) err = cerr;
  if (!err) err = fs::Replace(tmp, path);
  if (err) fs::Remove(tmp);
  return err;
}

}  // namespace orvane::remote
