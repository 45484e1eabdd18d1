// The self-update loop as the session assembles it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/interfaces.h"
#include "api/client.h"
#include "base/logger.h"
#include "main/entry.h"
#include "update/updater.h"

namespace orvane::main {

// What differs between the platforms: the release asked for, and whether it is installed.
struct updatePlatform {
  std::string Platform;
  bool Install = false;
  std::function<base::Error(const base::Context&, const update::Release&, const std::string&)>
      Apply;
};
// Also clears the files an earlier update left behind. stateDir takes the update's marker.
updatePlatform thisUpdatePlatform(const std::shared_ptr<base::Logger>& log,
                                  const std::string& stateDir);

// Windows: writes the verified bytes to dir\OrvaneAgent-<version>.exe, reads them back and hashes
// them again, marks the update in stateDir (best effort: the mark only feeds a notice) and starts
// the file. Whatever fails leaves neither the file nor the mark behind.
base::Error applyUpdate(const std::string& dir, const std::string& stateDir,
                        const update::Release& r, const std::string& bytes,
                        const std::function<base::Error(const std::string& exe)>& start);

// Windows: whether exe is a copy the update loop started (in the install folder's "updates").
bool startedAsUpdate(const std::string& exe);

// "updates.json" in the state folder: {"automatic": false} turns automatic installs off; a
// missing or unreadable file means on.
bool automaticUpdates(const std::string& stateDir);
base::Error setAutomaticUpdates(const std::string& stateDir, bool on);

// "updated.json" in the state folder: the version an update started, so that the copy it
// installs can say so once its tray is up.
base::Error markUpdate(const std::string& stateDir, const std::string& version);
void unmarkUpdate(const std::string& stateDir);
// Takes the mark: the notice ("Orvane Agent was updated to 1.2.0"), logged, when the mark names
// the running version; nothing for a mark of another version (an update that did not happen).
std::optional<std::string> updatedNotice(const std::string& stateDir, const std::string& running,
                                         const std::shared_ptr<base::Logger>& log);

// The settings' release key decoded; empty, with the reason logged, when it is unusable.
std::string releaseKey(const Settings& s, const std::shared_ptr<base::Logger>& log);

// The loop's configuration with the real back end, download and platform.
update::Config updateConfig(const Settings& s, std::shared_ptr<api::Client> client,
                            std::shared_ptr<base::Logger> log, std::function<bool()> sessionActive,
                            std::string stateDir,
                            std::function<void(const std::string&)> onDownloading);
std::shared_ptr<agent::Updates> newUpdates(const Settings& s, std::shared_ptr<api::Client> client,
                                           std::shared_ptr<base::Logger> log,
                                           std::function<bool()> sessionActive,
                                           std::string stateDir,
                                           std::function<void(const std::string&)> onDownloading);

}  // namespace orvane::main
