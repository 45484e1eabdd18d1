#include "games/tracker.h"

#include <algorithm>
#include <random>
#include <set>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"

namespace orvane::games {

std::string uuid() {
  std::string b;
  if (auto r = base::RandomBytes(16)) {
    b = std::move(*r);
  } else {
    // A session id only has to be unique; without the secure source the system's own
    // non-deterministic generator serves.
    std::random_device rd;
    for (int i = 0; i < 16; ++i) b += static_cast<char>(rd() & 0xFF);
  }
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string h = base::Hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

Tracker::Tracker(const games::Saved& saved, std::function<std::string()> id)
    : closedSessions(saved.Done), newID(id ? std::move(id) : std::function<std::string()>(uuid)) {
  for (const auto& s : saved.Open) {
    if (!s.ID.empty() && !s.Key.empty()) openSessions[s.Key] = s;
  }
}

Tracker NewTracker(const Saved& saved) { return Tracker(saved); }

bool Tracker::Observe(base::SysTime now, const std::vector<Game>& games) {
  bool changed = false;
  std::vector<std::string> gone;
  for (const auto& [key, s] : openSessions) {
    // A clock that went back before the start ends the session too.
    if (now - s.End > kCloseAfter || now < s.Start) gone.push_back(key);
  }
  for (const auto& key : gone) {
    close(key);
    changed = true;
  }
  for (const auto& g : games) {
    auto it = openSessions.find(g.Key);
    if (it == openSessions.end()) {
      Session s;
      s.ID = newID();
      s.Key = g.Key;
      s.Source = g.Source;
      s.Start = now;
      s.Open = true;
      it = openSessions.emplace(g.Key, std::move(s)).first;
    }
    Session& s = it->second;
    s.Name = g.Name;
    s.AppID = g.AppID;
    s.End = now;
    s.Seconds = std::chrono::floor<std::chrono::seconds>(now - s.Start).count();
    changed = true;
  }
  return changed;
}

void Tracker::close(const std::string& key) {
  auto it = openSessions.find(key);
  if (it == openSessions.end()) return;
  Session s = std::move(it->second);
  openSessions.erase(it);
  if (s.Seconds < kShortest.count()) return;
  s.Open = false;
  closedSessions.push_back(std::move(s));
  if (closedSessions.size() > kMostClosed)
    closedSessions.erase(closedSessions.begin(),
                         closedSessions.end() - static_cast<ptrdiff_t>(kMostClosed));
}

std::vector<Session> Tracker::sorted() const {
  std::vector<Session> out;
  out.reserve(openSessions.size());
  for (const auto& [key, s] : openSessions) out.push_back(s);
  // The table is ordered by key, so a stable sort by start breaks ties by key.
  std::stable_sort(out.begin(), out.end(),
                   [](const Session& a, const Session& b) { return a.Start < b.Start; });
  return out;
}

std::vector<Session> Tracker::Pending() const {
  std::vector<Session> out = closedSessions;
  for (auto& s : sorted()) {
    if (s.Seconds >= kShortest.count()) out.push_back(std::move(s));
  }
  return out;
}

void Tracker::Ack(const std::vector<Session>& sent) {
  std::set<std::string> ids;
  for (const auto& s : sent) {
    if (!s.Open) ids.insert(s.ID);
  }
  std::erase_if(closedSessions, [&](const Session& s) { return ids.count(s.ID) > 0; });
}

std::vector<std::string> Tracker::Playing() const {
  std::vector<std::string> out;
  for (const auto& s : sorted()) out.push_back(s.Name);
  return out;
}

games::Saved Tracker::Saved() const { return games::Saved{sorted(), closedSessions}; }

File NewFile(std::string path) { return File(std::move(path)); }

base::Result<games::Saved> File::Load() const {
  // The agent's own file: no bound beyond what memory allows (500 closed sessions at most).
  auto text = base::ReadFile(path, SIZE_MAX - 1);
  if (!text) {
    if (text.error().Is(base::ErrorKind::NotFound)) return games::Saved{};
    return text.error();
  }
  auto v = base::json::Parse(*text);
  if (!v) return base::Error::Wrap("reading " + path, v.error());
  games::Saved s;
  if (auto e = FromJSON(*v, s)) return base::Error::Wrap("reading " + path, e);
  return s;
}

base::Error File::Save(const games::Saved& saved) const {
  // games.json.tmp, a fixed name: only the games loop's task writes this file.
  return base::WriteFileReplacing(path, base::json::Dump(ToJSON(saved))).err;
}

}  // namespace orvane::games
