/*
 * Builds the single line of text that describes a status.
 */
#include "agent/status.h"

#include "base/text.h"

namespace orvane::agent {

std::string FormatUserCode(std::string_view code) {
  std::string s = base::ToUpperASCII(base::TrimSpace(code));
  // Size is counted after trimming, so " abcd1234 " gives "ABCD-1234"; an already hyphenated
  // nine-byte code stays.
  if (s.size() == 8) s.insert(4, "-");
  return s;
}

std::string Status::Text() const {
  switch (Phase) {
    case PhaseLinking:
      return "Linking this PC\xE2\x80\xA6";
    case PhaseWaitingForCode:
      return "Waiting for the code " + FormatUserCode(UserCode);
    case PhaseLinked:
      return Name.empty() ? "Linked" : "Linked as " + Name;
    case PhaseNoConnection:
      return "No connection, retrying";
    // PhaseNotLinked and PhaseUnset both end here.
    default:
      return "Not linked";
  }
}

}  // namespace orvane::agent
