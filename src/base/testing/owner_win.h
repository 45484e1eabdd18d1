// What a Windows test reads of a file's access list.
#pragma once

#include <set>
#include <string>

namespace orvane::test {

// The running user's SID as text ("S-1-5-21-...").
std::string CurrentUserSID();
// The SIDs of the allow entries of the access list at path; *inherited tells whether any entry
// came from the folder above.
std::set<std::string> AllowedSIDs(const std::string& path, bool* inherited);
// What an owner-only file or folder grants: the user and SYSTEM.
std::set<std::string> OwnerOnlySIDs();

}  // namespace orvane::test
