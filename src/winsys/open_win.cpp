/*
 * Opens web addresses and files in other programs, and runs the modal boxes shown to the user. A
 * web address goes to the shell, or through OpenApp to the first usable Edge or Chrome; when
 * neither starts, OpenApp falls back to OpenURL, which also gives the error for a refused address.
 * The boxes share a list and a closed flag under one mutex: messageBox lists its box before it
 * blocks, and SetBoxesClosed ends what the list holds.
 */
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "base/path.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/win.h"
#include "winsys/open_internal.h"

namespace orvane::winsys {

namespace {
const wchar_t* const kCaption = L"Orvane Agent";

bool isWebAddress(const std::string& address) {
  return base::HasPrefix(address, "https://") || base::HasPrefix(address, "http://");
}

// Opens file through the shell; `what` names the step in the error.
base::Error shellOpen(const wchar_t* file, const wchar_t* params, const char* what) {
  // The shell may hand the file to an extension that needs COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // ShellExecuteW can fail without setting a last error; a code left by an earlier call would then
  // be reported as the cause.
  SetLastError(0);
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file, params, nullptr, SW_SHOWNORMAL));
  // Read before CoUninitialize, which may change it.
  DWORD code = GetLastError();
  // S_FALSE, for a thread already initialised, counts as success and needs its own CoUninitialize.
  // A failure such as RPC_E_CHANGED_MODE took nothing to give back, and the open went ahead
  // regardless.
  if (SUCCEEDED(com)) CoUninitialize();
  // ShellExecuteW reports success by a value above 32; a smaller one is its own error code, used
  // below only when the last error is 0.
  if (r > 32) return {};
  return base::Wrap(what,
                    base::OSError(code ? static_cast<long>(code) : base::ShellExecuteError(r)));
}
}  // namespace

base::Error OpenURL(const std::string& address) {
  // Only web addresses reach the shell: a path or another scheme would start whatever handles it.
  if (!isWebAddress(address))
    return base::Error("refusing to open " + base::Quote(address) + ": not a web address");
  auto wide = base::Wide(address);
  if (!wide) return wide.error();
  return shellOpen(wide->c_str(), nullptr, "opening the browser");
}

namespace {
const wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

std::string envVar(const char* name) { return base::GetEnv(name); }

bool isFile(const std::string& path) {
  auto w = base::Wide(path);
  if (!w) return false;
  DWORD a = GetFileAttributesW(w->c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

browserCandidates browserPaths(const std::function<std::string(const char*)>& getenv) {
  auto at = [&](const char* var, const char* rest) -> std::string {
    std::string v = getenv(var);
    while (!v.empty() && v.back() == '\\') v.pop_back();
    if (v.empty()) return "";
    return v + rest;
  };
  browserCandidates c;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    if (auto p = at(var, "\\Microsoft\\Edge\\Application\\msedge.exe"); !p.empty())
      c.Edge.push_back(p);
  }
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LocalAppData"}) {
    if (auto p = at(var, "\\Google\\Chrome\\Application\\chrome.exe"); !p.empty())
      c.Chrome.push_back(p);
  }
  return c;
}

std::string registeredPath(bool machine, const std::string& exe, const std::wstring& keyBase) {
  base::ScopedRegKey key;
  const std::wstring name = keyBase + base::WideLossy(exe);
  if (RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, name.c_str(), 0,
                    KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
    return "";
  HKEY k = key.Get();
  std::string out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size < 65536) {
    // size counts bytes. The extra element makes room for an odd count: 7 bytes give 3 + 1
    // elements, or 8 bytes.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) ==
        ERROR_SUCCESS) {
      // The stored text may end with no NUL, one or several, so the length comes from the bytes
      // read and the NULs are then cut off.
      buf.resize(std::min<size_t>(size / sizeof(wchar_t), buf.size()));
      while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
      out = base::Narrow(buf);
    }
  }
  return out;
}

std::vector<std::string> installedBrowsersWith(
    const std::function<std::string(const char*)>& getenv, const std::wstring& keyBase) {
  const browserCandidates c = browserPaths(getenv);
  std::vector<std::string> out;
  const std::pair<const char*, const std::vector<std::string>*> browsers[] = {
      {"msedge.exe", &c.Edge}, {"chrome.exe", &c.Chrome}};
  for (const auto& [exe, known] : browsers) {
    std::vector<std::string> tries = {registeredPath(true, exe, keyBase),
                                      registeredPath(false, exe, keyBase)};
    tries.insert(tries.end(), known->begin(), known->end());
    for (const std::string& p : tries) {
      if (!p.empty() && isFile(p)) {
        out.push_back(p);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> installedBrowsers() { return installedBrowsersWith(envVar, kAppPaths); }

std::string baseName(const std::string& path) {
  if (!path.empty() && (path.back() == '\\' || path.back() == '/')) return {};
  return base::BaseName(path);
}

appCommand appWindowCommand(const std::vector<std::string>& browsers, const std::string& address) {
  if (!isWebAddress(address)) return {};
  // The outer loop is over the names, so Edge wins even from a list that holds Chrome first.
  for (const char* want : {"msedge.exe", "chrome.exe"}) {
    for (const std::string& p : browsers) {
      if (base::EqualFoldASCII(baseName(p), want)) return {p, {"--app=" + address}, true};
    }
  }
  return {};
}

std::string commandLine(const std::string& exe, const std::vector<std::string>& args) {
  std::string out;
  base::AppendWindowsArg(out, exe, true);
  for (const std::string& a : args) {
    out += ' ';
    base::AppendWindowsArg(out, a, true);
  }
  return out;
}

base::Error OpenApp(const std::string& address) {
  const appCommand c = appWindowCommand(installedBrowsers(), address);
  if (c.Ok) {
    auto app = base::Wide(c.Executable);
    auto cmd = base::Wide(commandLine(c.Executable, c.Args));
    if (app && cmd) {
      STARTUPINFOW si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      // The program is named apart from the command line, so Windows does not have to work it out
      // from the first argument. CreateProcessW may write to the command line, hence data() on a
      // string of our own.
      if (CreateProcessW(app->c_str(), cmd->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &si, &pi)) {
        base::ScopedHandle thread(pi.hThread), process(pi.hProcess);
        return {};
      }
    }
  }
  if (base::Error e = OpenURL(address)) return base::Wrap("opening Orvane", e);
  return {};
}

base::Error EditFile(const std::string& path) {
  auto file = base::Wide(path);
  if (!file) return file.error();
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return base::LastOSError("finding the system folder");
  const std::wstring notepad = std::wstring(sys, n) + L"\\notepad.exe";
  const std::wstring params = L"\"" + *file + L"\"";
  return shellOpen(notepad.c_str(), params.c_str(), "opening Notepad");
}

namespace {
// A box on screen now, and whether the program ended it.
struct openBox {
  DWORD thread = 0;
  bool ended = false;
};
// Also guards the ended field of each listed box. It is not held while MessageBoxW runs, or
// SetBoxesClosed would wait for the user.
std::mutex boxesMu;
bool boxesClosed = false;         // guarded by boxesMu
std::vector<openBox*> openBoxes;  // guarded by boxesMu
}  // namespace

int messageBox(const std::string& text, unsigned flags) {
  auto wide = base::Wide(text);
  if (!wide) return 0;
  MSG m;
  // A thread has no message queue until it first calls such a function, and PostThreadMessageW
  // fails without one, so this comes before the box is listed.
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the queue a closing WM_QUIT is posted to
  openBox self{GetCurrentThreadId()};
  {
    // Checking and listing under one lock leaves no gap: a concurrent SetBoxesClosed either finds
    // this box in the list or has already set the flag.
    std::lock_guard lk(boxesMu);
    if (boxesClosed) return 0;
    openBoxes.push_back(&self);
  }
  int r = MessageBoxW(nullptr, wide->c_str(), kCaption, flags | MB_SETFOREGROUND | MB_TOPMOST);
  // A quit message ends the box too, and it then reports a button (IDOK under Wine) that nobody
  // pressed. Modal loops put the quit message back, so it is still there to be seen.
  const bool quit = PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
  std::lock_guard lk(boxesMu);
  openBoxes.erase(std::find(openBoxes.begin(), openBoxes.end(), &self));
  // ended stays set even if the boxes were opened again before this thread got here, so a button
  // pressed at that moment still does not count.
  if (self.ended || quit || boxesClosed) return 0;
  return r;
}

void SetBoxesClosed(bool closed) {
  std::lock_guard lk(boxesMu);
  boxesClosed = closed;
  // A WM_QUIT ends a box's modal loop, even one that is about to start.
  if (closed) {
    for (openBox* b : openBoxes) {
      b->ended = true;
      PostThreadMessageW(b->thread, WM_QUIT, 0, 0);
    }
  }
}

void Warn(const std::string& text) { (void)messageBox(text, MB_OK | MB_ICONWARNING); }

bool Ask(const std::string& text) {
  return messageBox(text, MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

}  // namespace orvane::winsys
