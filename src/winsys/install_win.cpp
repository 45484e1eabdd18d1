/*
 * Copies a program into the user's local application data, reads version blocks, starts programs
 * and keeps the Run value. install holds a named mutex while it compares the two files, asks a
 * running copy to quit, writes ".new" and lets replaceWith rename that over the target; cleanupOld
 * takes the same mutex before it deletes leftovers. The public functions pass defaultNames() to
 * twins that take an installNames, through which names, pauses and clock can be swapped. A
 * base::Error that tests true is a failure, so "if (auto e = ...)" is the error path throughout.
 */
#include <windows.h>

#include <cwchar>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/path.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/win.h"
#include "winsys/install_internal.h"

namespace orvane::winsys {

namespace {

using namespace std::chrono_literals;

constexpr auto kQuitTimeout = 10s;
constexpr auto kQuitPoll = 200ms;
constexpr auto kAfterQuit = 300ms;
// Each failed attempt is followed by kRenamePause, the last one too, so a blocked file costs 5 x
// 400 ms = 2 s before it is moved aside.
constexpr int kRenameAttempts = 5;
constexpr auto kRenamePause = 400ms;
// Far above any build of the program; a file this large is not one.
constexpr uint64_t kMaxProgram = 256u << 20;
// Longer than any installation takes, the question about an older build aside.
constexpr auto kInstallLockWait = std::chrono::minutes(5);
// A version block is a few KiB; a much larger one is no block of ours.
constexpr DWORD kMaxVersionBlock = 1u << 20;
const wchar_t* const kRunValue = L"OrvaneAgent";

void pause(const installNames& n, std::chrono::milliseconds d) {
  if (n.sleep) {
    n.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

// Deadlines must be read from the same source that the pauses move: with a fake pause and the real
// clock, askRunningCopyToQuit would spin until real time ran out.
std::chrono::steady_clock::time_point now(const installNames& n) {
  return n.now ? n.now() : std::chrono::steady_clock::now();
}

std::wstring wide(const std::string& s) { return base::WideLossy(s); }

bool isSep(char c) { return c == '\\' || c == '/'; }

// The user-wide lock that makes a second start of a download wait for the first one's
// installation instead of racing it for the same files.
class installLock {
 public:
  explicit installLock(const std::wstring& name) : h_(CreateMutexW(nullptr, FALSE, name.c_str())) {}
  // Windows ties a mutex to the thread that took it, so the lock must be destroyed on the thread
  // that called Take. h_ closes after this body, when the release is done.
  ~installLock() {
    if (held_) ReleaseMutex(h_.Get());
  }
  installLock(const installLock&) = delete;
  installLock& operator=(const installLock&) = delete;

  base::Error Take(std::chrono::milliseconds limit) {
    if (!h_) return base::LastOSError("creating the installation lock");
    const DWORD r = WaitForSingleObject(h_.Get(), static_cast<DWORD>(limit.count()));
    // Abandoned: its owner ended mid-way; what it left is replaced like any other leftover.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
      held_ = true;
      return {};
    }
    if (r == WAIT_TIMEOUT) return base::Error("waiting for another installation: timed out");
    return base::LastOSError("waiting for another installation");
  }

 private:
  base::ScopedHandle h_;
  bool held_ = false;
};

std::string dotted(uint64_t v) {
  return std::to_string(v >> 48) + "." + std::to_string((v >> 32) & 0xFFFF) + "." +
         std::to_string((v >> 16) & 0xFFFF) + "." + std::to_string(v & 0xFFFF);
}

std::string versionText(const std::optional<Version>& v) { return v ? v->Text : "unknown version"; }

}  // namespace

std::optional<Version> ReadVersion(const std::string& exe) {
  auto w = base::Wide(exe);
  if (!w) return std::nullopt;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(w->c_str(), &ignored);
  if (size == 0 || size > kMaxVersionBlock) return std::nullopt;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(w->c_str(), 0, size, block.data())) return std::nullopt;
  void* p = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), L"\\", &p, &len) || !p || len < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
  if (fixed->dwSignature != 0xFEEF04BD) return std::nullopt;
  Version v;
  // With the most significant part on top, comparing two Numbers as integers orders versions part
  // by part: 1.10 is above 1.9, since 0x0001000A exceeds 0x00010009 in the upper half.
  v.Number = (uint64_t(fixed->dwFileVersionMS) << 32) | fixed->dwFileVersionLS;
  // The product version in the block's first language.
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &len) && p && len >= 4) {
    const auto* lang = static_cast<const WORD*>(p);
    wchar_t key[64];
    // Language and code page form the table's name as eight hex digits: 0x0409 and 0x04B0 give
    // "040904b0".
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", lang[0], lang[1]);
    if (VerQueryValueW(block.data(), key, &p, &len) && p && len > 0) {
      const auto* text = static_cast<const wchar_t*>(p);
      // len counts characters here and may include the terminator; wcsnlen stops at the first NUL
      // and never reads past len.
      const std::string shown = base::Narrow(std::wstring_view(text, wcsnlen(text, len)));
      v.Text = std::string(base::TrimSpace(shown));
    }
  }
  if (v.Text.empty()) v.Text = dotted(v.Number);
  return v;
}

const installNames& defaultNames() {
  static const installNames n;
  return n;
}

base::Result<std::string> InstallPath() {
  // A value ending in two separators loses both; one made of separators alone ends up empty and
  // counts as unset.
  std::string dir = base::GetEnv("LOCALAPPDATA");
  while (!dir.empty() && isSep(dir.back())) dir.pop_back();
  if (dir.empty()) return base::Error("LOCALAPPDATA is not set");
  return dir + "\\OrvaneAgent\\OrvaneAgent.exe";
}

bool RunningInstalled(const std::string& exe) {
  auto target = InstallPath();
  return target.ok() && samePath(exe, *target);
}

bool samePath(const std::string& a, const std::string& b) {
  const std::wstring wa = wide(base::CleanPath(a)), wb = wide(base::CleanPath(b));
  // Ordinal and without the user's locale, as NTFS compares names.
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

void makeWritable(const std::string& path) {
  const std::wstring w = wide(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_READONLY)) return;
  const DWORD rest = a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // A file that was only read-only leaves rest at 0, and FILE_ATTRIBUTE_NORMAL is how Windows
  // spells no attributes; others, such as hidden, are kept.
  SetFileAttributesW(w.c_str(), rest ? rest : FILE_ATTRIBUTE_NORMAL);
}

base::Error writeFile(const std::string& path, const std::string& bytes) {
  // Through a temporary file of its own, flushed before the rename, so not even ".new" is ever
  // half written. On Windows the program needs no rights beyond those of its folder.
  base::ReplaceOptions opt;
  opt.ownerOnly = false;
  base::ReplaceResult r = base::WriteFileReplacing(path, bytes, opt);
  if (!r) return {};
  return base::Wrap((r.step == base::ReplaceStep::CreateTemp ? "creating " : "writing ") + path,
                    r.err);
}

// Tries the plain rename first and moves the target aside only when every attempt has failed,
// because that route leaves an ".old" behind and has a moment in which no file bears the target's
// name.
base::Error replaceWith(const std::string& source, const std::string& target,
                        const installNames& n) {
  const std::wstring src = wide(source), dst = wide(target), old = wide(target + ".old");
  // Windows neither replaces nor deletes a read-only file.
  makeWritable(target);
  base::Error last;
  for (int i = 0; i < kRenameAttempts; i++) {
    if (MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    // Read before the pause, whose own calls could overwrite the thread's last error. The last
    // attempt's error is the one reported.
    last = base::OSError(static_cast<long>(GetLastError()));
    pause(n, kRenamePause);
  }
  // A running program cannot be replaced, but it can be renamed.
  makeWritable(target + ".old");
  // The result needs no check: a missing ".old" is the normal case, and one that stays is left for
  // the next rename to replace or report.
  DeleteFileW(old.c_str());
  if (!MoveFileExW(dst.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    base::Error aside = base::OSError(static_cast<long>(GetLastError()));
    return base::Wrap(
        "replacing " + target,
        base::Error(last.Message() + " (and moving it aside: " + aside.Message() + ")",
                    base::ErrorKind::OS, last.Code()));
  }
  // The target name is free now, so no replace flag. If this fails, the old program is renamed
  // back; the error returned is that of this rename, whatever the way back gives.
  if (!MoveFileExW(src.c_str(), dst.c_str(), 0)) {
    base::Error e = base::OSError(static_cast<long>(GetLastError()));
    MoveFileExW(old.c_str(), dst.c_str(), 0);
    return base::Wrap("replacing " + target, e);
  }
  return {};
}

base::Error replace(const std::string& source, const std::string& target) {
  return replaceWith(source, target, defaultNames());
}

// The order carries the guarantees: the lock comes before either file is read, so a second install
// sees the first one's result and finds equal bytes; the running copy is asked to quit only after
// the reasons to stop early (equal bytes, a newer copy kept) are past.
base::Result<Installed> install(const std::string& exe, const LogFunc& logf,
                                const ConfirmOlder& confirmOlder, const installNames& n) {
  auto target = InstallPath();
  if (!target) return target.error();
  installLock lock(n.installLock);
  if (auto e = lock.Take(kInstallLockWait)) return e;
  const std::string dir = base::ParentPath(*target);
  if (auto e = base::MkdirAll(dir, false)) return base::WrapPath("creating", dir, e);
  // These bytes are both compared and written, so what lands in place is what was compared even if
  // exe changes meanwhile.
  auto mine = base::ReadFile(exe, kMaxProgram);
  if (!mine) return base::WrapPath("reading", exe, mine.error());
  const std::optional<Version> myVersion = ReadVersion(exe);
  const std::string myText = versionText(myVersion);
  // Any failure to read, not only a missing file, takes the first-install branch: no version
  // question, no quit request, and First is true.
  auto theirs = base::ReadFile(*target, kMaxProgram);
  if (theirs.ok()) {
    if (*theirs == *mine) {
      logf("the installed copy is already this version (" + myText + ")");
      return Installed{*target, false};
    }
    const std::optional<Version> theirVersion = ReadVersion(*target);
    const std::string theirText = versionText(theirVersion);
    // Browsers keep old downloads, so an older build is started by mistake more often than not.
    if (myVersion && theirVersion && myVersion->Number < theirVersion->Number) {
      if (!confirmOlder || !confirmOlder(theirText, myText)) {
        logf("keeping the newer installed copy (" + theirText + ") rather than this older one (" +
             myText + ")");
        return Installed{*target, false, true};
      }
      logf("replacing the newer installed copy (" + theirText + ") with this older one (" + myText +
           "), as the user chose");
    } else {
      logf("replacing the installed copy (" + theirText + ") with this version (" + myText + ")");
    }
    // Not an end: replaceWith can still rename the file of a copy that keeps running.
    if (!askRunningCopyToQuit(kQuitTimeout, n))
      logf("the running copy did not quit; trying to replace it anyway");
  } else {
    logf("installing this version (" + myText + "); no installed copy was found");
  }
  const std::string fresh = *target + ".new";
  makeWritable(fresh);
  // Neither a half-written ".new" nor one that could not be renamed is left behind.
  if (auto e = writeFile(fresh, *mine)) {
    (void)base::RemoveFile(fresh);
    return e;
  }
  if (auto e = replaceWith(fresh, *target, n)) {
    (void)base::RemoveFile(fresh);
    return e;
  }
  logf("installed to " + *target);
  return Installed{*target, !theirs.ok()};
}

base::Result<Installed> Install(const std::string& exe, const LogFunc& logf,
                                const ConfirmOlder& confirmOlder) {
  return install(exe, logf, confirmOlder, defaultNames());
}

void cleanupOld(const installNames& n) {
  auto target = InstallPath();
  if (!target) return;
  // While another start installs, ".new" is its work in progress.
  installLock lock(n.installLock);
  if (lock.Take(std::chrono::milliseconds(0))) return;
  for (const char* suffix : {".old", ".new"}) {
    makeWritable(*target + suffix);
    (void)base::RemoveFile(*target + suffix);
  }
}

void CleanupOld() { cleanupOld(defaultNames()); }

base::Error Start(const std::string& path) {
  auto app = base::Wide(path);
  if (!app) return base::Wrap("starting " + path, app.error());
  auto dir = base::Wide(base::ParentPath(path));
  // The quotes keep a path with blanks one argument. CreateProcessW may write into its command
  // line, hence the mutable cmd.data().
  std::wstring cmd = L"\"" + *app + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No command interpreter and no inherited handles: the program alone, in its own folder.
  if (!CreateProcessW(app->c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir ? dir->c_str() : nullptr, &si, &pi))
    return base::LastOSError("starting " + path);
  base::ScopedHandle thread(pi.hThread), process(pi.hProcess);
  return {};
}

base::Result<std::string> OwnPath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    // A path that does not fit is cut and n equals the buffer's size, so only n < size is a whole
    // path.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::LastOSError("finding my own path");
    if (n < buf.size()) return base::Narrow(std::wstring_view(buf.data(), n));
    // Doubling from 260 reaches 33280, above the longest path Windows allows, and that size is
    // still tried before giving up.
    if (buf.size() >= 32768) return base::Error("finding my own path: too long");
    buf.resize(buf.size() * 2);
  }
}

// Opens and never creates, so looking cannot itself make a copy appear; the handle closes at once
// for the same reason: an open one would keep the mutex's name alive.
bool instanceRunning(const installNames& n) {
  return base::ScopedHandle(OpenMutexW(SYNCHRONIZE, FALSE, n.mutex.c_str())).IsValid();
}

bool instanceRunning() { return instanceRunning(defaultNames()); }

bool askRunningCopyToQuit(std::chrono::milliseconds timeout, const installNames& n) {
  if (!instanceRunning(n)) return true;
  // A copy that does not listen has no event; the wait below still gives it its time.
  if (base::ScopedHandle e(OpenEventW(EVENT_MODIFY_STATE, FALSE, n.event.c_str())); e)
    SetEvent(e.Get());
  const auto deadline = now(n) + timeout;
  while (now(n) < deadline) {
    if (!instanceRunning(n)) {
      // Its file may still be held for a moment after the mutex has gone.
      pause(n, kAfterQuit);
      return true;
    }
    pause(n, kQuitPoll);
  }
  return false;
}

bool askRunningCopyToQuit(std::chrono::milliseconds timeout) {
  return askRunningCopyToQuit(timeout, defaultNames());
}

bool autostartEnabled(const installNames& n) {
  base::ScopedRegKey k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, n.runKey.c_str(), 0, KEY_QUERY_VALUE, k.Receive()) !=
      ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  LONG r = RegQueryValueExW(k.Get(), kRunValue, nullptr, &type, nullptr, nullptr);
  return r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

bool AutostartEnabled() { return autostartEnabled(defaultNames()); }

base::Error setAutostart(bool on, const std::string& exe, const installNames& n) {
  std::wstring data;
  if (on) {
    // Converted before the key is opened, so a path that cannot be stored leaves the previous
    // value untouched.
    auto w = base::Wide(exe);
    if (!w) return base::Wrap("setting the Run value", w.error());
    data = L"\"" + *w + L"\" --background";
  }
  base::ScopedRegKey k;
  LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, n.runKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                           nullptr, k.Receive(), nullptr);
  if (r != ERROR_SUCCESS) return base::Wrap("opening the Run key", base::OSError(r));
  if (on) {
    // The size is in bytes and includes the terminator: 10 characters make (10 + 1) * 2 = 22.
    r = RegSetValueExW(k.Get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (r != ERROR_SUCCESS) return base::Wrap("setting the Run value", base::OSError(r));
  } else {
    r = RegDeleteValueW(k.Get(), kRunValue);
    // Switching off twice is fine: a value already gone counts as success.
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
      return base::Wrap("removing the Run value", base::OSError(r));
  }
  return {};
}

base::Error SetAutostart(bool on, const std::string& exe) {
  return setAutostart(on, exe, defaultNames());
}

}  // namespace orvane::winsys
