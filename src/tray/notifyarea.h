// The Windows notification area: the shell's icon with a tooltip, and a popup menu on right click.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tray/platform.h"

namespace orvane::tray {

// The hidden window that owns the icon, its class, and the message the shell sends it.
inline constexpr wchar_t kWindowClass[] = L"OrvaneAgentTray";
inline constexpr unsigned kCallbackMessage = 0x8000 + 1;  // WM_APP + 1
inline constexpr unsigned kIconID = 1;

class NotifyArea : public Platform {
 public:
  // Until Run returns, fn runs on Run's task each time the kernel object `handle` (an event, say)
  // is signalled, so that a wait needs no task of its own. Called before Run; the handle stays
  // open until Run has returned. While a menu or box of Run's task is open, fn waits for it.
  virtual void OnSignalled(void* handle, std::function<void()> fn) = 0;
};

// Run must be called on a task that owns no other window: it creates the hidden window there
// and runs that task's message loop. onResume, when given, is called on that task each time the
// PC has woken from sleep.
std::shared_ptr<NotifyArea> NewNotifyArea(std::function<void()> onResume = nullptr);

// Whether a select at `now` repeats the one acted on at `last` (message times in milliseconds)
// within the double-click time `limit`, and so belongs to the same double-click.
bool withinDoubleClick(uint32_t last, uint32_t now, uint32_t limit);

// The image of an ICO file that suits a square of `size` pixels, as an icon handle (HICON):
// the smallest image at least that large, else the largest; null when the bytes are no ICO.
void* IconFromICO(const std::string& ico, int size);

}  // namespace orvane::tray
