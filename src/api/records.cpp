/*
 * Turns answer bodies into records. Each Decode overload passes its body and a lambda to
 * decodeObject, which parses the text, settles the null and non-object cases, and lets the lambda
 * copy the fields one by one until the first error. Commands take a second path as well: their
 * arguments are cut out of the original text, so body and parsed value travel together. Records
 * are filled in place, so callers should pass a fresh one and ignore it after an error.
 */
#include "api/records.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace orvane::api {

namespace json = base::json;

namespace {

// Parses the body; `isNull` tells a body of null apart (it decodes to the empty record).
base::Error parseObject(std::string_view body, json::Value& v, bool& isNull) {
  // `v` and `isNull` are set before the object check, so they mean nothing to the caller when an
  // error is returned.
  auto parsed = json::Parse(body);
  if (!parsed) return parsed.error();
  v = std::move(parsed.value());
  isNull = v.is_null();
  if (!isNull && !v.is_object()) return base::Error("the answer is not a JSON object");
  return {};
}

// The raw text of the last member named `key` (a repeated key counts by its last value, as
// the parsed value does); empty when absent.
base::Result<std::string> rawMember(std::string_view objectText, std::string_view key) {
  // Scans the object's text a second time, because the parsed value no longer has the original
  // spacing or number forms.
  auto members = json::RawMembers(objectText);
  if (!members) return members.error();
  std::string raw;
  for (auto& [k, text] : members.value()) {
    if (k == key) raw = std::move(text);
  }
  return raw;
}

// `v` must be the parsed form of `body`. The parsed list supplies types, ids and kinds, the raw
// list supplies the arguments, and the two are matched by index.
base::Error decodeCommands(std::string_view body, const json::Value& v, std::vector<Command>& out) {
  auto it = v.find("commands");
  // Leaves `out` as it was; a missing or null list is not an error.
  if (it == v.end() || it->is_null()) return {};
  if (!it->is_array()) return base::Error("commands: not a list");
  auto listText = rawMember(body, "commands");
  if (!listText) return listText.error();
  auto elements = json::RawElements(listText.value());
  if (!elements) return elements.error();
  // The loop runs over the parsed list but also indexes the raw one, so unequal lengths would read
  // out of bounds.
  if (elements->size() != it->size()) return base::Error("commands: inconsistent list");
  std::vector<Command> cmds;
  for (size_t i = 0; i < it->size(); i++) {
    const json::Value& e = (*it)[i];
    Command c;
    // A null element still yields an empty Command, so the result has as many entries as the list:
    // [null] gives one.
    if (!e.is_null()) {
      if (!e.is_object()) return base::Error("commands: an element is not an object");
      if (auto err = json::GetString(e, "id", c.ID)) return base::Wrap("commands", err);
      if (auto err = json::GetString(e, "kind", c.Kind)) return base::Wrap("commands", err);
      // A missing "args" gives "", whereas "args":null gives the four characters null.
      auto args = rawMember((*elements)[i], "args");
      if (!args) return args.error();
      c.Args = std::move(args.value());
    }
    cmds.push_back(std::move(c));
  }
  // Assigned only after the last element succeeded, so a bad element never leaves half a list in
  // `out`.
  out = std::move(cmds);
  return {};
}

// Parses the body as one object (null reads as empty) and hands it to fill.
template <class Fill>
base::Error decodeObject(std::string_view body, Fill fill) {
  json::Value v;
  bool isNull = false;
  if (auto e = parseObject(body, v, isNull)) return e;
  // Returns without calling `fill`, so the record keeps what it held; it is empty only if the
  // caller passed it empty.
  if (isNull) return {};
  return fill(v);
}

}  // namespace

base::Error Decode(std::string_view body, PairAnswer& out) {
  return decodeObject(body, [&](const json::Value& v) -> base::Error {
    // Fields are written as they are read: with {"status":"ok","expires_in":"x"} Status is already
    // "ok" when the error is returned.
    if (auto e = json::GetString(v, "status", out.Status)) return e;
    if (auto e = json::GetString(v, "user_code", out.UserCode)) return e;
    if (auto e = json::GetInt(v, "expires_in", out.ExpiresIn)) return e;
    if (auto e = json::GetString(v, "machine_id", out.MachineID)) return e;
    return json::GetString(v, "name", out.Name);
  });
}

base::Error Decode(std::string_view body, ReportAnswer& out) {
  return decodeObject(body, [&](const json::Value& v) -> base::Error {
    if (auto e = json::GetString(v, "status", out.Status)) return e;
    return json::GetInt(v, "interval", out.Interval);
  });
}

base::Error Decode(std::string_view body, ReposAnswer& out) {
  return decodeObject(body, [&](const json::Value& v) -> base::Error {
    if (auto e = json::GetString(v, "status", out.Status)) return e;
    return json::GetInt(v, "interval", out.Interval);
  });
}

base::Error Decode(std::string_view body, GamesAnswer& out) {
  return decodeObject(body, [&](const json::Value& v) -> base::Error {
    return json::GetString(v, "status", out.Status);
  });
}

base::Error Decode(std::string_view body, CommandsAnswer& out) {
  return decodeObject(body, [&](const json::Value& v) -> base::Error {
    if (auto e = json::GetString(v, "status", out.Status)) return e;
    if (auto e = json::GetInt(v, "interval", out.Interval)) return e;
    // Needs the body besides `v`, for the raw text of the arguments.
    return decodeCommands(body, v, out.Commands);
  });
}

base::Error Decode(std::string_view body, ReleaseAnswer& out) {
  return decodeObject(body, [&](const json::Value& v) -> base::Error {
    if (auto e = json::GetString(v, "status", out.Status)) return e;
    auto it = v.find("release");
    // HasRelease stays false here, which is how a caller tells "no release" from a release with
    // empty fields.
    if (it == v.end() || it->is_null()) return {};
    if (!it->is_object()) return base::Error("\"release\" is not an object");
    // Set before the fields are read: "release":{} counts as present with empty fields, and after
    // an error the flag may be true beside incomplete fields.
    out.HasRelease = true;
    // The first entry names std::pair and so fixes the list's element type; the braced entries
    // after it depend on that. Each pair joins a key to the address of the field it fills.
    for (auto [key, field] : {std::pair{"platform", &out.Platform},
                              {"version", &out.Version},
                              {"url", &out.URL},
                              {"sha256", &out.SHA256},
                              {"signature", &out.Signature}}) {
      if (auto e = json::GetString(*it, key, *field)) return e;
    }
    return json::GetInt(*it, "size", out.Size);
  });
}

base::Error Decode(std::string_view body, FinishAnswer& out) {
  return decodeObject(body, [&](const json::Value& v) -> base::Error {
    return json::GetString(v, "status", out.Status);
  });
}

}  // namespace orvane::api
