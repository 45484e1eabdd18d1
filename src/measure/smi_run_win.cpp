// The tool runs hidden in a job of its own, with its output on an overlapped named pipe, so
// that the time limit and the cancellation can end both the read and the process at any point.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "base/scoped_handle.h"
#include "base/win.h"
#include "measure/smi.h"

namespace orvane::measure {

namespace {

constexpr const wchar_t* kSMIName = L"nvidia-smi.exe";
constexpr size_t kOutputLimit = 1 << 20;

base::Error failed(const base::Error& cause) { return base::Wrap("running nvidia-smi", cause); }

// The run ends at the time limit or the context's own deadline, whichever comes first. The
// context is polled rather than watched through a callback: under MinGW, destroying a stop
// callback while it runs on another thread can hang for good.
using runClock = base::Context::Clock::time_point;
constexpr auto kPollInterval = std::chrono::milliseconds(20);

runClock runLimit(const base::Context& ctx) {
  runClock limit = base::Context::Clock::now() + kSMITimeLimit;
  if (auto d = ctx.Deadline(); d && *d < limit) limit = *d;
  return limit;
}

base::Error stopped(const base::Context& ctx, runClock limit) {
  if (auto e = ctx.Err()) return e;
  if (base::Context::Clock::now() >= limit) return base::DeadlineExceeded();
  return {};
}

DWORD sliceMs(runClock limit) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - base::Context::Clock::now());
  return DWORD(std::clamp<int64_t>(left.count(), 0, kPollInterval.count()));
}

std::wstring env(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

bool isFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring join(std::wstring dir, const wchar_t* name) {
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  return dir + name;
}

// "C:\x" or "\\server\share": the only entries that do not resolve against the current folder.
bool absolute(const std::wstring& p) {
  if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) return true;
  return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

// PATH entries separated by ';', where quotes may hold a ';' and are not part of the folder.
std::vector<std::wstring> pathEntries(const std::wstring& path) {
  std::vector<std::wstring> out(1);
  bool quoted = false;
  for (wchar_t c : path) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// Starts the process without a window and without a console flashing up.
void hideWindow(STARTUPINFOW& si, DWORD& creationFlags) {
  si.dwFlags |= STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  creationFlags |= CREATE_NO_WINDOW;
}

}  // namespace

std::optional<std::string> findSMI() {
  for (const auto& dir : pathEntries(env(L"PATH"))) {
    if (dir.empty() || !absolute(dir)) continue;
    if (auto f = join(dir, kSMIName); isFile(f)) return base::Narrow(f);
  }
  if (auto root = env(L"SystemRoot"); !root.empty()) {
    if (auto f = join(join(root, L"System32"), kSMIName); isFile(f)) return base::Narrow(f);
  }
  if (auto pf = env(L"ProgramFiles"); !pf.empty()) {
    if (auto f = join(join(join(pf, L"NVIDIA Corporation"), L"NVSMI"), kSMIName); isFile(f))
      return base::Narrow(f);
  }
  return std::nullopt;
}

base::Result<std::string> runSMI(const base::Context& ctx, const std::string& path) {
  const runClock limit = runLimit(ctx);
  if (auto e = stopped(ctx, limit)) return failed(e);
  auto wpath = base::Wide(path);
  if (!wpath.ok()) return failed(wpath.error());

  static std::atomic<unsigned> serial{0};
  std::wstring pipeName = base::WideLossy(
      fmt::format("\\\\.\\pipe\\orvane-smi-{}-{}", GetCurrentProcessId(), serial.fetch_add(1)));
  base::ScopedHandle out(CreateNamedPipeW(
      pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
      0, nullptr));
  if (!out) return failed(base::LastOSError("creating the output pipe"));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  base::ScopedHandle in(
      CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!in) return failed(base::LastOSError("opening the output pipe"));
  base::ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                     nullptr));
  if (!nul) return failed(base::LastOSError("opening NUL"));

  // Only these two handles go to the child, whatever else is inheritable at this moment; without
  // the list every inheritable handle of the agent would, so there is no run without it.
  HANDLE inherited[2] = {in.Get(), nul.Get()};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (attrSize == 0 || !InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return failed(base::LastOSError("making the handle list"));
  struct attrsAtEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~attrsAtEnd() { DeleteProcThreadAttributeList(a); }
  } attrsEnd{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr))
    return failed(base::LastOSError("making the handle list"));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.Get();
  si.StartupInfo.hStdOutput = in.Get();
  si.StartupInfo.hStdError = nul.Get();
  si.lpAttributeList = attrs;
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  hideWindow(si.StartupInfo, flags);

  std::wstring cmd = quoteArg(*wpath) + L" " + base::WideLossy(kSMIQueryArg) + L" " +
                     base::WideLossy(kSMIFormatArg);
  // The job ends the tool and anything it started on every way out.
  base::ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.Get()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
    lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &lim, sizeof lim);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wpath->c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &si.StartupInfo, &pi))
    return failed(base::LastOSError(fmt::format("starting {}", path)));
  base::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  bool inJob = job.IsValid() && AssignProcessToJobObject(job.Get(), process.Get());
  ResumeThread(thread.Get());
  thread.Reset();
  in.Reset();
  nul.Reset();

  base::ScopedHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  base::Error cause = readDone.IsValid() ? base::Error() : base::LastOSError("creating an event");
  // Waits for h until the time limit or the cancellation.
  auto wait = [&](HANDLE h) -> base::Error {
    for (;;) {
      DWORD w = WaitForSingleObject(h, sliceMs(limit));
      if (w == WAIT_OBJECT_0) return {};
      if (w != WAIT_TIMEOUT) return base::LastOSError("waiting");
      if (auto e = stopped(ctx, limit)) return e;
    }
  };
  std::string text;
  while (!cause) {
    OVERLAPPED ov{};
    ov.hEvent = readDone.Get();
    ResetEvent(readDone.Get());
    char buf[4096];
    DWORD got = 0;
    if (!ReadFile(out.Get(), buf, sizeof buf, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) {
      if (GetLastError() != ERROR_BROKEN_PIPE) cause = base::LastOSError("reading output");
      break;
    }
    if ((cause = wait(readDone.Get()))) {
      CancelIoEx(out.Get(), &ov);
      GetOverlappedResult(out.Get(), &ov, &got, TRUE);
      break;
    }
    if (!GetOverlappedResult(out.Get(), &ov, &got, FALSE)) {
      if (GetLastError() != ERROR_BROKEN_PIPE) cause = base::LastOSError("reading output");
      break;
    }
    text.append(buf, got);
    if (text.size() > kOutputLimit) cause = base::Error("output too long");
  }
  if (!cause) cause = wait(process.Get());
  if (cause) {
    if (inJob) TerminateJobObject(job.Get(), 1);
    TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), 5000);
    return failed(cause);
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code))
    return failed(base::LastOSError("reading the exit status"));
  if (code != 0) return failed(base::Error(fmt::format("exit status {}", code)));
  return text;
}

}  // namespace orvane::measure
