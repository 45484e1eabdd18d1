#include "base/crypto.h"
#include "base/files.h"
#include "main/updates_internal.h"
#include "winsys/install.h"

namespace orvane::main {
namespace {

// %LOCALAPPDATA%\OrvaneAgent\updates.
base::Result<std::string> updatesDir() {
  auto installed = winsys::InstallPath();
  if (!installed) return installed.error();
  const size_t slash = installed->find_last_of("\\/");
  return base::JoinPath(installed->substr(0, slash), "updates");
}

}  // namespace

base::Error applyUpdate(const std::string& dir, const std::string& stateDir,
                        const update::Release& r, const std::string& bytes,
                        const std::function<base::Error(const std::string& exe)>& start) {
  if (base::Error e = base::MkdirAll(dir, true)) return base::Wrap("creating " + dir, e);
  // The version passed the record's grammar, so it is a plain file-name part.
  const std::string path = base::JoinPath(dir, "OrvaneAgent-" + r.Version + ".exe");
  if (auto w = base::WriteFileReplacing(path, bytes)) return w.err;
  // What starts must be what was checked, byte for byte.
  auto back = base::ReadFile(path, bytes.size() + 1);
  if (!back || base::Hex(base::SHA256(*back)) != r.SHA256) {
    (void)base::RemoveFile(path);  // the refusal itself is the news
    return base::Error("the written file is not the verified one");
  }
  // Before the start: the new copy may be up before this call returns. Only its notice depends
  // on the mark, so an update goes ahead without one.
  (void)markUpdate(stateDir, r.Version);
  // Started as a download is: it installs itself over this copy and hands over.
  if (base::Error e = start(path)) {
    (void)base::RemoveFile(path);  // a file that cannot start is of no use
    unmarkUpdate(stateDir);
    return e;
  }
  return {};
}

bool startedAsUpdate(const std::string& exe) {
  auto dir = updatesDir();
  if (!dir) return false;
  const size_t slash = exe.find_last_of("\\/");
  if (slash == std::string::npos) return false;
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  };
  return lower(exe.substr(0, slash)) == lower(*dir);
}

updatePlatform thisUpdatePlatform(const std::shared_ptr<base::Logger>&,
                                  const std::string& stateDir) {
  // The copy that was started from here has installed itself by now, or is still doing so and
  // holds its file; either way what can go, goes.
  if (auto dir = updatesDir()) {
    if (auto list = base::ListDir(*dir)) {
      for (const auto& e : *list)
        if (!e.dir) (void)base::RemoveFile(base::JoinPath(*dir, e.name));  // best effort
    }
  }
  auto apply = [stateDir](const base::Context&, const update::Release& r,
                          const std::string& bytes) -> base::Error {
    auto dir = updatesDir();
    if (!dir) return dir.error();
    return applyUpdate(*dir, stateDir, r, bytes, winsys::Start);
  };
  return {update::kWindowsPlatform, true, apply};
}

}  // namespace orvane::main
