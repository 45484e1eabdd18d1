/*
 * Tries the finder and the hidden runner against real folders, environment variables and child
 * processes. The finder tests build a tree in a TempDir, copy a fake tool into it and point the
 * search at it through envVar, whose destructor puts the old value back. The last test starts a
 * fake tool directly and watches one handle. Environment and current folder belong to the whole
 * process, so these tests must not run side by side in one process.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/win.h"
#include "measure/smi.h"

namespace orvane::measure {

// The fakes are built beside the test program.
std::string fakeTool(const std::string& name) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  // Cuts after the last separator and keeps it, so the name can be appended directly:
  // "D:\out\tests.exe" becomes "D:\out\".
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return base::Narrow(dir) + name + ".exe";
}

void setToolEnv(const char* name, const char* value) {
  // A null value removes the variable, so a tool started afterwards with this process's
  // environment does not see it at all.
  SetEnvironmentVariableW(base::WideLossy(name).c_str(),
                          value ? base::WideLossy(value).c_str() : nullptr);
}

namespace {

std::wstring W(const std::string& s) { return base::WideLossy(s); }

struct envVar {
  std::wstring name, old;
  bool had;
  envVar(const wchar_t* n, const std::wstring& v) : name(n) {
    wchar_t buf[32768];
    DWORD len = GetEnvironmentVariableW(n, buf, 32768);
    // A variable that was unset or empty counts as not had, and the destructor then removes it.
    had = len > 0 && len < 32768;
    if (had) old.assign(buf, len);
    SetEnvironmentVariableW(n, v.c_str());
  }
  ~envVar() { SetEnvironmentVariableW(name.c_str(), had ? old.c_str() : nullptr); }
};

struct TempDir {
  std::wstring p;
  TempDir() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The blanks in the name put every tool path below it through the quoting in quoteArg.
    p = std::wstring(tmp) + L"orvane smi " + std::to_wstring(GetCurrentProcessId()) + L"-" +
        std::to_wstring(GetTickCount64());
    CreateDirectoryW(p.c_str(), nullptr);
  }
  ~TempDir() {
    for (const auto& f : files) DeleteFileW(f.c_str());
    // A folder can be removed only once it is empty, so files go first and then the folders,
    // deepest last created and first removed.
    for (auto it = created.rbegin(); it != created.rend(); ++it) RemoveDirectoryW(it->c_str());
    RemoveDirectoryW(p.c_str());
  }
  std::wstring dir(const std::wstring& rel) {
    std::wstring at = p;
    size_t start = 0;
    // Creates one level per round: "a\b" makes a, then a\b, and returns the latter. A level that
    // exists already only makes the call fail, which does no harm.
    while (start <= rel.size()) {
      size_t sep = rel.find(L'\\', start);
      at += L"\\" + rel.substr(start, sep == std::wstring::npos ? std::wstring::npos : sep - start);
      CreateDirectoryW(at.c_str(), nullptr);
      created.push_back(at);
      if (sep == std::wstring::npos) break;
      start = sep + 1;
    }
    return at;
  }
  std::wstring tool(const std::wstring& folder) {
    std::wstring f = folder + L"\\nvidia-smi.exe";
    EXPECT_TRUE(CopyFileW(W(fakeTool("fake-smi-ok")).c_str(), f.c_str(), FALSE)) << GetLastError();
    files.push_back(f);
    return f;
  }
  std::vector<std::wstring> created, files;
};

TEST(FindSMI, SearchesPathLikeWindowsButNotTheCurrentFolder) {
  TempDir t;
  std::wstring cwd = t.dir(L"cwd");
  t.tool(cwd);
  std::wstring isDir = t.dir(L"isdir");
  t.dir(L"isdir\\nvidia-smi.exe");
  std::wstring odd = t.dir(L"with space;semicolon");
  std::wstring want = t.tool(odd);
  t.tool(t.dir(L"later"));
  wchar_t prev[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, prev);
  ASSERT_TRUE(SetCurrentDirectoryW(cwd.c_str()));
  {
    // The entries in turn: an empty one, "." and "cwd" are skipped as not absolute, though the
    // current folder holds a tool; isdir holds only a folder of that name; the quoted one keeps
    // its semicolon and wins before "later".
    envVar path(L"PATH", L";.;cwd;" + isDir + L";\"" + odd + L"\";" + t.p + L"\\later");
    EXPECT_EQ(findSMI(), base::Narrow(want));
    // The found path, with its blank and semicolon, starts.
    auto out = runSMI(base::Context::Background(), *findSMI());
    ASSERT_TRUE(out.ok()) << out.error().Message();
    EXPECT_TRUE(parseSMI(*out).ok()) << *out;
  }
  // Windows does not remove a folder that is a process's current one, so this comes before
  // TempDir's destructor.
  SetCurrentDirectoryW(prev);
}

TEST(FindSMI, ThenTheFixedPlaces) {
  TempDir t;
  std::wstring root = t.dir(L"windows");
  t.dir(L"windows\\System32");
  std::wstring pf = t.dir(L"Program Files");
  std::wstring inPF = t.tool(t.dir(L"Program Files\\NVIDIA Corporation\\NVSMI"));
  envVar path(L"PATH", t.p);
  {
    envVar sys(L"SystemRoot", root);
    envVar prog(L"ProgramFiles", pf);
    EXPECT_EQ(findSMI(), base::Narrow(inPF));
    // Both fixed places now hold a tool, and System32 is asked first.
    std::wstring inSys = t.tool(root + L"\\System32");
    EXPECT_EQ(findSMI(), base::Narrow(inSys));
  }
  {
    envVar sys(L"SystemRoot", L"");
    envVar prog(L"ProgramFiles", L"");
    EXPECT_EQ(findSMI(), std::nullopt);
  }
}

// The tool gets its pipe and NUL and nothing else the agent may hold open and inheritable.
TEST(RunSMI, TheToolInheritsOnlyItsOwnHandles) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  base::ScopedHandle open(CreateEventW(&inherit, TRUE, FALSE, nullptr));
  ASSERT_TRUE(open.IsValid());
  envVar handle(L"ORVANE_FAKE_SMI_HANDLE",
                std::to_wstring(reinterpret_cast<uintptr_t>(open.Get())));
  auto out = runSMI(base::Context::Background(), fakeTool("fake-smi-handles"));
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(base::TrimSpace(*out), "done");
  // The event starts unset and resets only by hand, so a set by the tool would still show here.
  EXPECT_EQ(WaitForSingleObject(open.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the tool set the test's event";
}

}  // namespace
}  // namespace orvane::measure
