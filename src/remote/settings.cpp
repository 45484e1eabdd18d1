/*
 * Reads the JSON settings, keeps the last good result in memory and writes it back in one fixed
 * form. Load compares a stamp of the file's time and size with the held one, and only on a
 * difference does the text pass through parseSettings and clean. SetEnabled and EnsureExists take
 * saveMu_ first and mu is taken later, inside Load or save, so code holding mu must not call
 * either. A save does not fill the cache: it clears the stamp, and the next Load reads the disk.
 */
#include "remote/settings.h"

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "remote/fileio_internal.h"
#include "remote/remote_internal.h"

namespace orvane::remote {

namespace json = base::json;

// Each part goes in with its length, so different splits cannot give the same input: {"ab", "c"}
// feeds "2:ab,1:c," and {"a", "bc"} feeds "1:a,2:bc,". A change to this format or order changes
// every identifier.
std::string Entry::ID() const {
  std::string in;
  auto feed = [&](const std::string& s) {
    in += std::to_string(s.size());
    in += ':';
    in += s;
    in += ',';
  };
  feed(Name);
  feed(Path);
  for (const auto& a : Args) feed(a);
  return "app:" + base::Hex(base::SHA256(in)).substr(0, 16);
}

std::shared_ptr<File> NewFile(std::string path) { return std::make_shared<File>(std::move(path)); }

std::string cutUTF8(std::string s, size_t n) {
  if (s.size() <= n) return s;
  // The size is above n here, so s[n] exists. With 79 ASCII bytes, a 3-byte character and n = 80,
  // end steps back from 80 to 79; 79 + 3 passes 80, so the cut stays at 79.
  size_t end = n;
  // Back up over continuation bytes to the start of the character that crosses the cut.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  // A valid character that ends right at n stays whole; an invalid run is cut plainly.
  base::Rune r = base::DecodeRune(std::string_view(s).substr(end));
  if (end + r.size <= n || (r.r == U'\uFFFD' && r.size == 1)) end = n;
  s.resize(end);
  return s;
}

namespace {

base::Error readEntry(const json::Value& v, Entry& e) {
  // A null entry stays blank and is no error; clean drops it later.
  if (v.is_null()) return {};
  if (!v.is_object()) return base::Error("an entry of \"apps\" is not an object");
  if (auto err = json::GetString(v, "name", e.Name)) return err;
  if (auto err = json::GetString(v, "path", e.Path)) return err;
  auto it = v.find("args");
  if (it != v.end() && !it->is_null()) {
    if (!it->is_array()) return base::Error("\"args\" is not a list");
    for (const auto& a : *it) {
      if (a.is_null()) {
        // Null becomes an empty argument, so that the ones after it keep their positions.
        e.Args.emplace_back();
      } else if (a.is_string()) {
        e.Args.push_back(a.get_ref<const std::string&>());
      } else {
        return base::Error("an argument is not a string");
      }
    }
  }
  return {};
}

base::Error parseSettings(const std::string& text, Settings& out) {
  auto v = json::Parse(text);
  if (!v) return v.error();
  if (!v->is_object()) return base::Error("the settings are not a JSON object");
  // Filled apart from out, which stays untouched when any entry fails.
  Settings s;
  if (auto e = json::GetBool(*v, "enabled", s.Enabled)) return e;
  auto it = v->find("apps");
  if (it != v->end() && !it->is_null()) {
    if (!it->is_array()) return base::Error("\"apps\" is not a list");
    for (const auto& x : *it) {
      Entry e;
      if (auto err = readEntry(x, e)) return err;
      s.Apps.push_back(std::move(e));
    }
  }
  out = std::move(s);
  return {};
}

void clean(Settings& s) {
  std::vector<Entry> kept;
  for (auto& e : s.Apps) {
    // Counts kept entries, not those read, so blank ones use up no room. SetEnabled writes this
    // list back, which makes the drops and cuts permanent.
    if (kept.size() == kMaxEntries) break;
    e.Name = std::string(base::TrimSpace(e.Name));
    e.Path = std::string(base::TrimSpace(e.Path));
    if (e.Name.empty() || e.Path.empty()) continue;
    // A cut ending in white space is trimmed again, so that a saved name reads back the same.
    if (e.Name.size() > kMaxNameBytes)
      e.Name = std::string(base::TrimSpace(cutUTF8(std::move(e.Name), kMaxNameBytes)));
    kept.push_back(std::move(e));
  }
  s.Apps = std::move(kept);
}

std::string encode(bool enabled, const std::vector<Entry>& apps) {
  json::Value v = json::Value::object();
  v["enabled"] = enabled;
  json::Value list = json::Value::array();
  for (const auto& e : apps) {
    json::Value x = json::Value::object();
    x["name"] = e.Name;
    x["path"] = e.Path;
    if (!e.Args.empty()) {
      json::Value args = json::Value::array();
      for (const auto& a : e.Args) args.push_back(a);
      x["args"] = std::move(args);
    }
    list.push_back(std::move(x));
  }
  v["apps"] = std::move(list);
  return json::DumpIndent(v, 2) + "\n";
}

}  // namespace

base::Result<Settings> File::Load() {
  std::lock_guard lk(mu);
  auto st = statFile(path);
  if (!st) {
    if (st.error().Is(base::ErrorKind::NotFound)) {
      // Without this, a new file with the old time and size would be taken for the held one.
      stamp.clear();
      last = Settings{};
      return Settings{};
    }
    return st.error();
  }
  // Taken before the read: if the file changes in between, the older stamp is kept and the next
  // Load sees a difference. It holds a "/" at least, so a cleared stamp never matches.
  std::string now = std::to_string(st->mtimeNanos) + "/" + std::to_string(st->size);
  if (now == stamp) return last;
  if (st->size > int64_t(kMaxFileSize)) return base::Error(path + " is too large");
  // Bounded again: the file may have grown since it was looked up.
  auto text = base::ReadFile(path, kMaxFileSize);
  if (!text) return text.error();
  Settings s;
  if (auto e = parseSettings(*text, s)) return base::Wrap("parsing " + path, e);
  clean(s);
  // Set only after a good parse, so a broken file is read again at each Load.
  stamp = std::move(now);
  last = s;
  return s;
}

bool File::Enabled() {
  auto s = Load();
  return s.ok() && s->Enabled;
}

base::Error File::SetEnabled(bool on) {
  std::lock_guard lk(saveMu_);
  auto s = Load();
  if (s) return save(on, s->Apps);
  // Switching on needs the list that could not be read; switching off goes ahead with an empty
  // one.
  if (on) return s.error();
  return save(false, {});
}

base::Error File::EnsureExists(const std::string& name, const std::string& p,
                               const std::vector<std::string>& args) {
  std::lock_guard lk(saveMu_);
  if (statFile(path)) return {};
  return save(false, {Entry{name, p, args}});
}

// Call with saveMu_ held and mu free. The stamp is cleared after a failed write too.
base::Error File::save(bool enabled, const std::vector<Entry>& apps) {
  base::Error err = base::MkdirAll(base::ParentPath(path), true);
  if (!err) err = base::WriteFileReplacing(path, encode(enabled, apps)).err;
  std::lock_guard lk(mu);
  stamp.clear();
  return err;
}

}  // namespace orvane::remote
