// The notification-area operations the tray's menu is built on; a Windows implementation draws
// them with the shell's icon and a popup menu, and tests use a fake.
#pragma once

#include <functional>
#include <string>

namespace orvane::tray {

// Every operation but Run is safe from any task, before, during and after Run.
class Platform {
 public:
  using ItemID = int;
  // Called on the platform's task for each click on a menu item. It returns whether the click
  // was taken; a click nobody takes is dropped.
  using ClickFunc = std::function<bool(ItemID)>;

  virtual ~Platform() = default;

  // Runs the message loop on the calling task: ready once the icon exists, exit once it has been
  // removed after Quit; returns after exit. A Quit made before Run ends it at once.
  virtual void Run(std::function<void()> ready, ClickFunc clicked, std::function<void()> exit) = 0;
  virtual void Quit() = 0;
  // Runs fn on the platform's task, between its other work, if Run is running; otherwise, and
  // once Run has returned, fn is dropped unrun. Returns at once.
  virtual void Post(std::function<void()> fn) = 0;

  // The bytes of an ICO file.
  virtual void SetIcon(const std::string& ico) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  // A notification from the icon (a balloon), shown once, without a sound.
  virtual void Notify(const std::string& title, const std::string& text) = 0;
  // With a handler, a left click on the icon calls it (on the platform's task) instead of
  // opening the menu.
  virtual void OnLeftClick(std::function<void()> fn) = 0;

  // Items are appended in order; an item starts shown, enabled and unchecked.
  virtual ItemID AddItem(const std::string& title, const std::string& tooltip) = 0;
  virtual ItemID AddCheckbox(const std::string& title, const std::string& tooltip,
                             bool checked) = 0;
  virtual void AddSeparator() = 0;
  virtual void SetTitle(ItemID id, const std::string& title) = 0;
  virtual void SetShown(ItemID id, bool shown) = 0;
  virtual void SetEnabled(ItemID id, bool enabled) = 0;
  virtual void SetChecked(ItemID id, bool checked) = 0;
  virtual bool Checked(ItemID id) = 0;
};

}  // namespace orvane::tray
