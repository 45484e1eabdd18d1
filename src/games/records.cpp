/*
 * Turns games, sessions and the saved lists into JSON values and reads sessions and the saved
 * lists back. Writing leaves out what reading restores by default: an AppID of zero and an empty
 * list. Reading fills a local object field by field and moves it into the caller's only when every
 * step succeeded, so a failed read leaves the caller's object as it was.
 */
#include "games/records.h"

#include "base/json_list.h"

namespace orvane::games {

namespace json = base::json;

json::Value ToJSON(const Game& g) {
  json::Value v = json::Value::object();
  v["key"] = g.Key;
  v["name"] = g.Name;
  v["source"] = g.Source;
  if (g.AppID != 0) v["appid"] = g.AppID;
  return v;
}

json::Value ToJSON(const Session& s) {
  json::Value v = json::Value::object();
  v["id"] = s.ID;
  v["key"] = s.Key;
  v["name"] = s.Name;
  v["source"] = s.Source;
  if (s.AppID != 0) v["appid"] = s.AppID;
  v["started_at"] = base::FormatRFC3339(s.Start);
  v["ended_at"] = base::FormatRFC3339(s.End);
  v["seconds"] = s.Seconds;
  v["open"] = s.Open;
  return v;
}

json::Value ToJSON(const Saved& s) {
  json::Value v = json::Value::object();
  if (!s.Open.empty()) v["open"] = json::ToList(s.Open);
  if (!s.Done.empty()) v["done"] = json::ToList(s.Done);
  return v;
}

namespace {

// An empty text counts as no time and leaves out unchanged; a text that does not parse gives an
// error wrapped with the key.
base::Error getTime(const json::Value& v, const char* key, base::SysTime& out) {
  std::string text;
  if (auto e = json::GetString(v, key, text)) return e;
  if (text.empty()) return {};
  auto t = base::ParseRFC3339(text);
  if (!t) return base::Wrap(key, t.error());
  out = *t;
  return {};
}

base::Error sessions(const json::Value& v, const char* key, std::vector<Session>& out) {
  return json::ReadList(v, key, out,
                        [](const json::Value& e, Session& s) { return FromJSON(e, s); });
}

}  // namespace

base::Error FromJSON(const json::Value& v, Session& out) {
  if (!v.is_object()) return base::Error("session: not an object");
  Session s;
  base::Error e;
  // The reads are joined by ||, so the first error ends the chain and is still in e for the
  // return.
  if ((e = json::GetString(v, "id", s.ID)) || (e = json::GetString(v, "key", s.Key)) ||
      (e = json::GetString(v, "name", s.Name)) || (e = json::GetString(v, "source", s.Source)) ||
      (e = json::GetInt(v, "appid", s.AppID)) || (e = getTime(v, "started_at", s.Start)) ||
      (e = getTime(v, "ended_at", s.End)) || (e = json::GetInt(v, "seconds", s.Seconds)) ||
      (e = json::GetBool(v, "open", s.Open)))
    return e;
  out = std::move(s);
  return {};
}

base::Error FromJSON(const json::Value& v, Saved& out) {
  if (!v.is_object()) return base::Error("saved sessions: not an object");
  Saved s;
  if (auto e = sessions(v, "open", s.Open)) return e;
  if (auto e = sessions(v, "done", s.Done)) return e;
  out = std::move(s);
  return {};
}

}  // namespace orvane::games
