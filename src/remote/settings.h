// remote.json: whether the dashboard may control this PC, and the programs it may start. Only the
// user decides both; the file is read on every command, message and report, so the handle keeps
// the last content and reads again only when the file's time or size changed. A UTF-8 byte-order
// mark at the start is accepted, because Notepad writes one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvane::remote {

inline constexpr char FileName[] = "remote.json";
// The entry a new file starts with.
inline constexpr char NotepadName[] = "Notepad";
inline constexpr char NotepadPath[] = "C:\\Windows\\System32\\notepad.exe";

inline constexpr size_t kMaxFileSize = 1 << 20;
inline constexpr size_t kMaxEntries = 100;
inline constexpr size_t kMaxNameBytes = 80;

struct Entry {
  std::string Name;
  std::string Path;
  std::vector<std::string> Args;
  // "app:" and 16 hexadecimal digits, from the name, the path and the arguments only.
  std::string ID() const;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Settings {
  bool Enabled = false;
  std::vector<Entry> Apps;
  friend bool operator==(const Settings&, const Settings&) = default;
};

class File {
 public:
  explicit File(std::string path) : path(std::move(path)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& Path() const { return path; }
  // A missing file is switched off with no entries, and no error.
  base::Result<Settings> Load();
  // False whenever Load fails.
  bool Enabled();
  // Switching off always succeeds unless the write fails: an unreadable file is replaced.
  base::Error SetEnabled(bool on);
  // Creates the file, switched off with this one entry, when it cannot be looked up.
  base::Error EnsureExists(const std::string& name, const std::string& path,
                           const std::vector<std::string>& args);

 private:
  base::Error save(bool enabled, const std::vector<Entry>& apps);

  const std::string path;
  std::mutex mu;  // stamp and last; held for a whole Load
  std::string stamp;
  Settings last;
  // Saves of one process one after another: they share the ".tmp" file.
  std::mutex saveMu_;
};

std::shared_ptr<File> NewFile(std::string path);

}  // namespace orvane::remote
