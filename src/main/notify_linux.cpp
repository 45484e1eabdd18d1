#include "main/linux_internal.h"

namespace orvane::main {

const char* const kLinuxLiveNotice =
    "Orvane is using this PC's mouse and keyboard: a live session was opened from your "
    "dashboard. Stopping Orvane Agent ends it at once.";
const char* const kLinuxLiveEnded =
    "Orvane no longer uses this PC's mouse and keyboard: the live session ended.";

bool notifySend(const std::string& text) {
  // "--" so that a text starting with a hyphen is never read as an option.
  return spawnDetached({"notify-send", "--app-name=Orvane Agent", "--", "Orvane Agent", text}) == 0;
}

void personNotices::Tell(const std::string& text) {
  if (log_) log_->Print("remote: " + text);
  if (err_) {
    std::string line = text + "\n";
    (void)err_->Write(line);
  }
  // Without notify-send (no desktop, a minimal system) standard error and the log remain.
  (void)notifySend(text);
}

void personNotices::SessionChanged(uint64_t live) {
  bool opened = false, ended = false;
  {
    std::lock_guard lk(mu_);
    if (live != 0 && live != told_) {
      opened = true;
      told_ = live;
    }
    if (live == 0 && open_) ended = true;
    open_ = live != 0;
  }
  if (opened) Tell(kLinuxLiveNotice);
  if (ended) Tell(kLinuxLiveEnded);
}

}  // namespace orvane::main
