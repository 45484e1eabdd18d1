#include "base/testing/child_win.h"

#include "base/scoped_handle.h"

namespace orvane::test {

namespace {

// One job for the test program's whole life: its handle closes when the program ends, and the
// kill-on-close limit then ends every child still running.
HANDLE childJob() {
  static HANDLE job = [] {
    base::ScopedHandle j(CreateJobObjectW(nullptr, nullptr));
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
      lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!SetInformationJobObject(j.Get(), JobObjectExtendedLimitInformation, &lim, sizeof lim))
        j.Reset();
    }
    return j.Release();  // never closed: the system closes it as the program ends
  }();
  return job;
}

}  // namespace

bool StartChild(const std::wstring& exe, std::wstring cmd, const wchar_t* env, DWORD flags,
                PROCESS_INFORMATION& pi) {
  HANDLE job = childJob();
  if (!job) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  base::ScopedHandle nulOwner(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                          nullptr));
  if (!nulOwner) return false;
  HANDLE nul = nulOwner.Get();  // the attribute list points at this variable
  // The NUL handle is the only one the child gets, whatever else is inheritable just now.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string buf(size, '\0');
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf.data());
  bool ok = size > 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  if (ok && !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &nul,
                                       sizeof nul, nullptr, nullptr)) {
    DeleteProcThreadAttributeList(attrs);
    ok = false;
  }
  if (ok) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul;
    si.lpAttributeList = attrs;
    // Suspended until it is in the job, so nothing it starts can escape.
    ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                        flags | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                        const_cast<wchar_t*>(env), nullptr, &si.StartupInfo, &pi) != 0;
    DeleteProcThreadAttributeList(attrs);
  }
  DWORD err = GetLastError();
  nulOwner.Reset();  // closed before the saved error is set again
  if (!ok) {
    SetLastError(err);
    return false;
  }
  base::ScopedHandle process(pi.hProcess), thread(pi.hThread);
  if (!AssignProcessToJobObject(job, process.Get())) {
    err = GetLastError();
    TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), 10000);
    thread.Reset();  // closed before the saved error is set again
    process.Reset();
    pi = {};
    SetLastError(err);
    return false;
  }
  ResumeThread(thread.Get());
  // Both handles are the caller's now.
  thread.Release();
  process.Release();
  return true;
}

}  // namespace orvane::test
