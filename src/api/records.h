// The back end's answers, as the client decodes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace orvane::api {

// One pending remote command.
struct Command {
  std::string ID;
  std::string Kind;
  // The "args" value exactly as received, undecoded; empty when the key was missing.
  std::string Args;
  friend bool operator==(const Command&, const Command&) = default;
};

struct PairAnswer {
  std::string Status;
  std::string UserCode;
  int64_t ExpiresIn = 0;  // seconds
  std::string MachineID;
  std::string Name;
  friend bool operator==(const PairAnswer&, const PairAnswer&) = default;
};

struct ReportAnswer {
  std::string Status;
  int64_t Interval = 0;  // seconds; 0 means the default
  friend bool operator==(const ReportAnswer&, const ReportAnswer&) = default;
};

struct ReposAnswer {
  std::string Status;
  int64_t Interval = 0;
  friend bool operator==(const ReposAnswer&, const ReposAnswer&) = default;
};

struct GamesAnswer {
  std::string Status;
  friend bool operator==(const GamesAnswer&, const GamesAnswer&) = default;
};

struct CommandsAnswer {
  std::string Status;
  int64_t Interval = 0;
  std::vector<Command> Commands;
  friend bool operator==(const CommandsAnswer&, const CommandsAnswer&) = default;
};

// "ok" with the release record's fields, or "none".
struct ReleaseAnswer {
  std::string Status;
  bool HasRelease = false;
  std::string Platform, Version, URL, SHA256, Signature;
  int64_t Size = 0;
  friend bool operator==(const ReleaseAnswer&, const ReleaseAnswer&) = default;
};

struct FinishAnswer {
  std::string Status;
  friend bool operator==(const FinishAnswer&, const FinishAnswer&) = default;
};

// Strict decoding of an answer body: a value of the wrong type (an "interval" of 10.5, a
// "status" that is a number) is an error; missing keys and null read as empty; other keys are
// ignored. A body of "null" gives the empty record.
base::Error Decode(std::string_view body, PairAnswer& out);
base::Error Decode(std::string_view body, ReportAnswer& out);
base::Error Decode(std::string_view body, ReposAnswer& out);
base::Error Decode(std::string_view body, GamesAnswer& out);
base::Error Decode(std::string_view body, CommandsAnswer& out);
base::Error Decode(std::string_view body, FinishAnswer& out);
// A present "release" must be an object whose fields all have their types.
base::Error Decode(std::string_view body, ReleaseAnswer& out);

}  // namespace orvane::api
