// References: loose files, packed-refs, and the names they may have.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/hash.h"

namespace orvane::git {

struct Ref {
  std::string name;
  Hash hash;                   // when the reference names an object
  std::string target;          // when it names another reference ("ref: <target>")
  std::optional<Hash> peeled;  // packed-refs' "^" line: the object an annotated tag points to

  bool Symbolic() const { return !target.empty(); }
};

// git's rules for reference names (check-ref-format), plus "HEAD". A name that passes holds
// no "..", no backslash, no empty or dot-leading component, so it cannot leave refs/.
bool ValidRefName(std::string_view name);

// A loose reference file (or HEAD): "<40 hex>" or "ref: <name>", white space around.
base::Result<Ref> ParseRefFile(std::string_view name, std::string_view content);

// The packed-refs file: an optional "# pack-refs with:" line, then "<40 hex> <name>" lines,
// each optionally followed by one "^<40 hex>" line. Anything else is an error.
base::Result<std::vector<Ref>> ParsePackedRefs(std::string_view text);

}  // namespace orvane::git
