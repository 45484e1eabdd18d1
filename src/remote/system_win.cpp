// Input goes through SendInput, one call per operation, so that the events of one key stroke or
// one typed text reach Windows without other input between them.
#include <windows.h>

#include <powrprof.h>
#include <shellapi.h>

#include <cstddef>

#include <fmt/format.h>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "remote/remote_internal.h"
#include "remote/system_records.h"
#include "remote/system_win.h"

namespace orvane::remote {

// Our records must be Windows' own, byte for byte.
static_assert(sizeof(INPUT) == 40);
// send passes our arrays to Windows through a cast, so a field at another offset would go
// unnoticed at run time and send wrong input. Any mismatch has to stop the build here instead.
static_assert(sizeof(keybdInput) == sizeof(INPUT) && sizeof(mouseInput) == sizeof(INPUT));
static_assert(offsetof(keybdInput, vk) == offsetof(INPUT, ki.wVk));
static_assert(offsetof(keybdInput, scan) == offsetof(INPUT, ki.wScan));
static_assert(offsetof(keybdInput, flags) == offsetof(INPUT, ki.dwFlags));
static_assert(offsetof(keybdInput, time) == offsetof(INPUT, ki.time));
static_assert(offsetof(keybdInput, extra) == offsetof(INPUT, ki.dwExtraInfo));
static_assert(offsetof(mouseInput, dx) == offsetof(INPUT, mi.dx));
static_assert(offsetof(mouseInput, dy) == offsetof(INPUT, mi.dy));
static_assert(offsetof(mouseInput, mouseData) == offsetof(INPUT, mi.mouseData));
static_assert(offsetof(mouseInput, flags) == offsetof(INPUT, mi.dwFlags));
static_assert(offsetof(mouseInput, time) == offsetof(INPUT, mi.time));
static_assert(offsetof(mouseInput, extra) == offsetof(INPUT, mi.dwExtraInfo));
// The shared header spells these flags as plain numbers to do without Windows' headers; here they
// are held against the real ones.
static_assert(KEYEVENTF_EXTENDEDKEY == kKeyExtended && KEYEVENTF_KEYUP == kKeyUp &&
              KEYEVENTF_UNICODE == kKeyUnicode);
static_assert(MOUSEEVENTF_MOVE == kMouseMove && MOUSEEVENTF_WHEEL == kMouseWheel &&
              MOUSEEVENTF_HWHEEL == kMouseHWheel);

namespace {

// Hands the whole list to Windows in one call. Record must be one of the two types checked above,
// since its memory is read as INPUT.
template <class Record>
base::Error send(std::vector<Record>& records) {
  // No records, as from an empty text or a scroll by 0 and 0, counts as success, and SendInput is
  // not called.
  if (records.empty()) return {};
  const UINT given = static_cast<UINT>(records.size());
  const UINT took = SendInput(given, reinterpret_cast<INPUT*>(records.data()), sizeof(INPUT));
  // SendInput returns how many events it inserted. Fewer than given is an error, but those already
  // inserted are neither taken back nor sent again.
  if (took == given) return {};
  return base::Wrap(fmt::format("SendInput took {} of {} events", took, given),
                    base::OSError(static_cast<long>(GetLastError())));
}

base::Error sendKeys(std::vector<keybdInput> records) { return send(records); }
base::Error sendMouse(std::vector<mouseInput> records) { return send(records); }

// Enables the shutdown privilege in this process's token, which SetSuspendState needs. Failures
// are not reported here; they show in the result of the call that follows. The privilege stays
// enabled afterwards.
void allowShutdown() {
  base::ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                        token.Receive())) {
    return;
  }
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &tp.Privileges[0].Luid)) {
    AdjustTokenPrivileges(token.Get(), FALSE, &tp, 0, nullptr, nullptr);
  }
}

std::wstring system32() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  // On success n is the length without the closing NUL. A buffer that is too small gives the size
  // needed instead, and 0 means failure; in both cases buf holds no usable path.
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32";
  return std::wstring(buf, n);
}

// Adds to both values without clearing bits already set. CREATE_NO_WINDOW keeps a console program
// from opening a console, and SW_HIDE covers a window of its own.
void hidden(STARTUPINFOW& si, DWORD& creationFlags) {
  si.dwFlags |= STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  creationFlags |= CREATE_NO_WINDOW;
}

class winSystem final : public System {
 public:
  explicit winSystem(std::wstring sys) : sys_(std::move(sys)) {}

  // Fixed values, with nothing probed: when Windows refuses an action, only that action's own
  // error tells.
  remote::Caps Caps() override { return {"windows", true, true, true, true}; }

  bool Exists(const std::string& path) override {
    auto w = base::Wide(path);
    // A path that cannot be converted counts as not existing, and so does one whose attributes
    // cannot be read. Folders count as well as files.
    return w.ok() && GetFileAttributesW(w->c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  base::Error Key(const std::string& name) override {
    auto r = keyRecords(name);
    if (!r) return errUnavailable();
    return sendKeys(std::move(*r));
  }

  base::Error Media(const std::string& action) override {
    auto r = mediaRecords(action);
    if (!r) return errUnavailable();
    return sendKeys(std::move(*r));
  }

  base::Error MouseButton(const std::string& button, bool down) override {
    auto r = buttonRecord(button, down);
    if (!r) return errUnavailable();
    // Sends one half of a click only. The caller has to follow a press with a release, or the
    // button stays down.
    return sendMouse({*r});
  }

  base::Error MouseMove(int dx, int dy) override { return sendMouse({moveRecord(dx, dy)}); }

  base::Error Open(const std::string& target, const std::vector<std::string>& args) override {
    auto file = base::Wide(target);
    if (!file) return file.error();
    std::wstring params;
    if (!args.empty()) {
      auto p = base::Wide(quoteArgs(args));
      if (!p) return p.error();
      params = std::move(*p);
    }
    std::wstring dir;
    if (auto folder = workingFolder(target)) dir = base::WideLossy(*folder);
    // The shell may hand the target to an extension that needs COM on this thread.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Cleared so that an error left by an earlier call is not taken for the reason of a failure
    // here. If the code is still 0 afterwards, the reason is derived from ShellExecuteW's own
    // result.
    SetLastError(0);
    auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file->c_str(), args.empty() ? nullptr : params.c_str(),
                      dir.empty() ? nullptr : dir.c_str(), SW_SHOWNORMAL));
    // Read before CoUninitialize, which may change the thread's last error.
    DWORD code = GetLastError();
    // Only a successful start is balanced. That includes S_FALSE, for a thread already set up the
    // same way; a thread set up in another mode gives a failure and must not be uninitialized
    // here.
    if (SUCCEEDED(com)) CoUninitialize();
    // ShellExecuteW returns a number above 32 on success; the lower ones are error codes.
    if (r > 32) return {};
    return base::Wrap("Windows could not open it",
                      base::OSError(code ? static_cast<long>(code) : base::ShellExecuteError(r)));
  }

  base::Error Power(const std::string& action) override {
    if (action == "lock") {
      // Success means that locking has been started, not that the screen is locked yet.
      if (LockWorkStation()) return {};
      return base::Wrap("Windows refused to lock",
                        base::OSError(static_cast<long>(GetLastError())));
    }
    if (action == "sleep") {
      allowShutdown();
      // The first FALSE asks for sleep and not hibernation.
      if (SetSuspendState(FALSE, FALSE, FALSE)) return {};
      return base::Wrap("Windows refused to sleep",
                        base::OSError(static_cast<long>(GetLastError())));
    }
    if (action == "restart") return shutdown(L"/r");
    if (action == "shutdown") return shutdown(L"/s");
    return errUnavailable();
  }

  base::Error Scroll(int dx, int dy) override { return sendMouse(scrollRecords(dx, dy)); }

  // The keys only move the volume relative to where it is, so it is first driven to 0. Level 30 is
  // 50 strokes down and 15 up, 130 records in one call.
  base::Error SetVolume(int level) override { return sendKeys(volumeRecords(level)); }

  base::Error TypeText(const std::string& text) override { return sendKeys(textRecords(text)); }

 private:
  base::Error shutdown(const wchar_t* mode) {
    // A full path, also passed as the application name below, so that no search through folders
    // decides which program runs.
    const std::wstring exe = (sys_.empty() ? system32() : sys_) + L"\\shutdown.exe";
    // The path is quoted because it may hold spaces. The text lives in a string of its own because
    // CreateProcessW may write into the command line it is given.
    std::wstring cmd = L"\"" + exe + L"\" " + mode + L" /t 0";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    DWORD flags = 0;
    hidden(si, flags);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &si, &pi)) {
      return base::LastOSError("starting " + base::Narrow(exe));
    }
    // Both handles are owned from here on and are closed on every return below.
    base::ScopedHandle process(pi.hProcess), thread(pi.hThread);
    // Waits without a limit, so Power blocks until shutdown.exe has ended. Only its exit code
    // tells whether the request was accepted.
    WaitForSingleObject(process.Get(), INFINITE);
    DWORD exit = 0;
    if (!GetExitCodeProcess(process.Get(), &exit)) {
      return base::LastOSError("reading the exit code of " + base::Narrow(exe));
    }
    if (exit != 0)
      return base::Error(fmt::format("{} ended with exit code {}", base::Narrow(exe), exit));
    return {};
  }

  std::wstring sys_;
};

}  // namespace

// The text names the folder that shutdown.exe is started from. When it is empty, Windows is asked
// for its system folder at each restart or shutdown.
std::unique_ptr<System> newWinSystem(std::string system32) {
  return std::make_unique<winSystem>(base::WideLossy(system32));
}

// The log function is accepted to fit the shared signature and is not used: ShellExecuteW is given
// the arguments along with any target.
std::unique_ptr<System> NewSystem(std::function<void(std::string_view)>) {
  return newWinSystem({});
}

}  // namespace orvane::remote
