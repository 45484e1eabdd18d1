// The agent's published status, as the tray shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::agent {

enum Phase : int64_t {
  PhaseUnset = -1,  // nothing published yet
  PhaseNotLinked = 0,
  PhaseLinking = 1,
  PhaseWaitingForCode = 2,
  PhaseLinked = 3,
  PhaseNoConnection = 4,
};

struct Status {
  agent::Phase Phase = PhaseUnset;
  std::string Name;      // set while linked
  std::string UserCode;  // set while linking
  bool Pairing = false;  // the linking procedure runs

  std::string Text() const;
  // Linked, or linked with a failed report.
  bool Linked() const { return Phase == PhaseLinked || (Phase == PhaseNoConnection && !Pairing); }
  friend bool operator==(const Status&, const Status&) = default;
};

// The one way a user code is shown: trimmed, upper case, and 4-hyphen-4 when it has eight bytes.
std::string FormatUserCode(std::string_view code);

}  // namespace orvane::agent
