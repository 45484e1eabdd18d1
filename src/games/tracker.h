// Play sessions: one open session per running game, closed sessions kept until the back end
// accepts them, and the file that carries both across restarts.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "games/records.h"

namespace orvane::games {

// A random version-4 UUID in lower-case text form.
std::string uuid();

// Used by one task only.
class Tracker {
 public:
  explicit Tracker(const games::Saved& saved, std::function<std::string()> newID = uuid);

  // Closes the sessions whose game is gone, then opens or extends one per game; true when
  // anything changed, which is every time while a game runs.
  bool Observe(base::SysTime now, const std::vector<Game>& games);
  // The closed sessions, then the open ones that have lasted long enough to count.
  std::vector<Session> Pending() const;
  // Forgets the closed sessions among those sent; open ones stay and are reported again.
  void Ack(const std::vector<Session>& sent);
  // The names of the open sessions in start order, short ones included.
  std::vector<std::string> Playing() const;
  games::Saved Saved() const;

  static constexpr auto kCloseAfter = std::chrono::seconds(120);
  static constexpr auto kShortest = std::chrono::seconds(60);
  static constexpr size_t kMostClosed = 500;

 private:
  void close(const std::string& key);
  std::vector<Session> sorted() const;

  std::map<std::string, Session> openSessions;
  std::vector<Session> closedSessions;  // oldest close first
  std::function<std::string()> newID;
};

Tracker NewTracker(const Saved& saved);

// The saved sessions, "games.json" in the state folder. Used by one task only: the ".tmp" name
// is fixed, so two writers must not share a file.
class File {
 public:
  explicit File(std::string path) : path(std::move(path)) {}
  // A missing file is a fresh start (empty, success); an unreadable or broken one is an error.
  base::Result<games::Saved> Load() const;
  // Written by replacement, readable by the owner only.
  base::Error Save(const games::Saved& saved) const;

  std::string path;
};

File NewFile(std::string path);

}  // namespace orvane::games
