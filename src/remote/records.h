// What the remote controller reports about itself, and the outcome of a remote command.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json.h"

namespace orvane::remote {

// A successful command's outcome. Data is sent back as a JSON object (keys in byte order);
// After runs only once the result was reported and accepted.
struct Result {
  std::map<std::string, base::json::Value> Data;
  std::function<void()> After;
};

// The failure codes.
inline constexpr char CodeRemoteDisabled[] = "remote_disabled";
inline constexpr char CodeBadArgs[] = "bad_args";
inline constexpr char CodeUnsupported[] = "unsupported";
inline constexpr char CodeUnknownApp[] = "unknown_app";
inline constexpr char CodeFailed[] = "failed";
inline constexpr char CodeNeedsPermission[] = "needs_permission";

// A refused or failed command.
struct Failure {
  std::string Code;
  std::string Message;
  std::string Text() const { return Code + ": " + Message; }
  friend bool operator==(const Failure&, const Failure&) = default;
};

// The error form of a Failure: its text, kind Failure, and the Failure itself for As<Failure>().
base::Error FailureError(Failure f);

struct Caps {
  std::string OS;
  bool Input = false;
  bool Power = false;
  bool Media = false;
  bool Launch = false;
  friend bool operator==(const Caps&, const Caps&) = default;
};

// The remote part of the reported specs: "enabled" then the capabilities, not nested.
struct Info {
  bool Enabled = false;
  remote::Caps Caps;
  friend bool operator==(const Info&, const Info&) = default;
};

struct NetInfo {
  std::string MAC;        // six lower-case hex pairs joined by ":"
  std::string Broadcast;  // dotted decimal
  std::string Iface;
  friend bool operator==(const NetInfo&, const NetInfo&) = default;
};

base::json::Value ToJSON(const Result& r);  // the Data object
base::json::Value ToJSON(const Caps& c);
base::json::Value ToJSON(const Info& i);
base::json::Value ToJSON(const NetInfo& n);

}  // namespace orvane::remote
