#include "base/testing/child_win.h"

namespace orvane::test {

namespace {

// One job for the test program's whole life: its handle closes when the program ends, and the
// kill-on-close limit then ends every child still running.
HANDLE childJob() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
      lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &lim, sizeof lim)) {
        CloseHandle(j);
        j = nullptr;
      }
    }
    return j;
  }();
  return job;
}

}  // namespace

bool StartChild(const std::wstring& exe, std::wstring cmd, const wchar_t* env, DWORD flags,
                PROCESS_INFORMATION& pi) {
  HANDLE job = childJob();
  if (!job) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &sa, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return false;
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
  CloseHandle(nul);
  if (!ok) {
    SetLastError(err);
    return false;
  }
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    err = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    pi = {};
    SetLastError(err);
    return false;
  }
  ResumeThread(pi.hThread);
  return true;
}

}  // namespace orvane::test
