// Recognised games and play sessions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace orvane::games {

struct Game {
  std::string Key;  // "steam:<appid>", or "steam:"/"epic:"/"xbox:" + a lower-cased name
  std::string Name;
  std::string Source;  // "steam", "epic" or "xbox"
  int64_t AppID = 0;
  friend bool operator==(const Game&, const Game&) = default;
};

struct Session {
  std::string ID;  // random version-4 UUID, lower case
  std::string Key;
  std::string Name;
  std::string Source;
  int64_t AppID = 0;
  base::SysTime Start{};
  base::SysTime End{};
  int64_t Seconds = 0;
  bool Open = false;
  friend bool operator==(const Session&, const Session&) = default;
};

// The content of "games.json".
struct Saved {
  std::vector<Session> Open;
  std::vector<Session> Done;
  friend bool operator==(const Saved&, const Saved&) = default;
};

base::json::Value ToJSON(const Game& g);
base::json::Value ToJSON(const Session& s);
base::json::Value ToJSON(const Saved& s);
base::Error FromJSON(const base::json::Value& v, Session& out);
base::Error FromJSON(const base::json::Value& v, Saved& out);

}  // namespace orvane::games
