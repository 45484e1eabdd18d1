// The pieces of the Windows desktop, for its tests.
#pragma once

#include <functional>
#include <string>

#include "main/session.h"
#include "main/win.h"
#include "tray/tray.h"

namespace orvane::main {

// Installs the running file and starts the installed copy: true when it was started and this
// process should end. ask is the question before an older build replaces a newer one.
bool installAndHandOver(const session& s, const std::string& ownPath,
                        const std::function<bool(const std::string&)>& ask);
// That question's text.
std::string olderText(const std::string& installed, const std::string& mine);

// The tray's options for the user interface, all but the icon, as the desktop runs it.
tray::Options trayOptions(const UI& ui, const std::string& ownPath);
// Sends the remote controller's notices to the tray's notifications, and a live session's start
// and end to its menu, until ui.Notices is disconnected.
void connectNotices(const UI& ui, tray::Tray& t);

// What the tray's loop runs when a newer copy asks this one to quit: onQuit the first time, with
// what it throws handed to log; nothing after that.
std::function<void()> quitHandler(std::function<void()> onQuit,
                                  std::function<void(const std::string&)> log);

// The tray's icon: the ICO file carried in the program's resources; empty when missing.
std::string trayIcon();

}  // namespace orvane::main
