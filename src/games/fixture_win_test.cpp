/*
 * Finds the test program's folder and starts and ends child programs on Windows.
 */
#include <windows.h>

#include <vector>

#include "base/scoped_handle.h"
#include "base/testing/child_win.h"
#include "base/win.h"
#include "games/fixture_test.h"

namespace orvane::games::test {

std::string selfDir() {
  // Far larger than MAX_PATH, so a long path is not cut off.
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  std::string p = base::Narrow(std::wstring_view(buf.data(), n));
  return p.substr(0, p.find_last_of("\\/"));
}

std::string exeSuffix() { return ".exe"; }

struct Process::Impl {
  PROCESS_INFORMATION pi{};
  base::ScopedHandle process, thread;  // pi's, once started
  bool ok = false;
};

Process::Process(const std::string& exe) : impl_(new Impl) {
  std::wstring app = base::WideLossy(exe);
  // Quoted so that a path with spaces stays a single argument.
  std::wstring cmd = L"\"" + app + L"\"";
  impl_->ok = orvane::test::StartChild(app, cmd, nullptr, CREATE_NO_WINDOW, impl_->pi);
  if (impl_->ok) {
    // The scoped handles take ownership; pi keeps the raw values for the destructor to use.
    impl_->process.Reset(impl_->pi.hProcess);
    impl_->thread.Reset(impl_->pi.hThread);
  }
}

Process::~Process() {
  if (impl_->ok) {
    TerminateProcess(impl_->pi.hProcess, 1);
    // TerminateProcess returns before the process is gone, so this waits for its end, at most ten
    // seconds.
    WaitForSingleObject(impl_->pi.hProcess, 10000);
  }
  delete impl_;
}

bool Process::started() const { return impl_->ok; }
uint32_t Process::pid() const { return impl_->ok ? impl_->pi.dwProcessId : 0; }

}  // namespace orvane::games::test
