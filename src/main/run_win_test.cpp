// Runs the real OrvaneAgent.exe: one copy per user session, the quit request of a newer copy,
// and the linking code's box.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/testing/child_win.h"
#include "base/testing/httpserver.h"
#include "base/win.h"
#include "buildinfo.h"
#include "base/testing/env.h"
#include "base/testing/tempdir.h"
#include "base/testing/boxes_win.h"

namespace orvane::main {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using orvane::test::HTTPServer;
using orvane::test::HTTPServerRequest;
using orvane::test::HTTPServerResponse;

constexpr int backendPort = 54321;

std::string readFile(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

std::wstring binDir() {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  std::wstring p(buf.data(), n);
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

// What a newer copy does to ask the running one to quit.
bool askToQuit() {
  HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\OrvaneAgent-quit");
  if (!h) return false;
  bool ok = SetEvent(h) != 0;
  CloseHandle(h);
  return ok;
}

class Program {
 public:
  Program(const stdfs::path& home, const std::vector<std::string>& args) : home(home) {
    std::wstring exe = binDir() + L"OrvaneAgent.exe";
    std::wstring cmd = L"\"" + exe + L"\"";
    for (const auto& a : args) cmd += L" " + base::WideLossy(a);
    // This environment with the state folder set.
    std::wstring env;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* e = block; *e; e += wcslen(e) + 1)
        if (_wcsnicmp(e, L"ORVANE_AGENT_HOME=", 18) != 0) env.append(e).push_back(L'\0');
      FreeEnvironmentStringsW(block);
    }
    env.append(L"ORVANE_AGENT_HOME=" + home.wstring()).push_back(L'\0');
    env.push_back(L'\0');
    started = orvane::test::StartChild(exe, cmd, env.data(), CREATE_UNICODE_ENVIRONMENT, pi);
    EXPECT_TRUE(started) << "starting OrvaneAgent.exe: " << GetLastError();
  }
  ~Program() {
    if (!started) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, 10000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }

  unsigned long Pid() const { return pi.dwProcessId; }
  bool Running() const { return started && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code, or -1 when it did not end in time.
  int Wait() {
    if (!started || WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
  }
  std::string Log() const { return readFile(home / "agent.log"); }
  // The log's messages, without their date and time.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(Log());
    for (std::string l; std::getline(in, l);) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
  }
  bool Logged(const std::string& msg) const {
    auto l = Lines();
    return std::find(l.begin(), l.end(), msg) != l.end();
  }

 private:
  stdfs::path home;
  PROCESS_INFORMATION pi{};
  bool started = false;
};

TEST(Program, OneCopyPerUserAndItQuitsForANewerOne) {
  test::TempDir d;
  test::RecordBrowser();  // in case a back end answers after all
  Program first(d.Path() / "first", {"--background"});
  ASSERT_TRUE(eventually([&] { return first.Logged("status: Not linked"); })) << first.Log();
  EXPECT_EQ(first.Lines().front(),
            std::string("Orvane Agent ") + build::Version + " starting (state in " + (d.Path() / "first").string() + ")");

  // Another state folder, the same user session: still the second copy.
  Program second(d.Path() / "second", {"--background"});
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(second.Lines().back(), "another copy is already running; exiting") << second.Log();
  EXPECT_TRUE(first.Running());

  ASSERT_TRUE(askToQuit());
  EXPECT_EQ(first.Wait(), 0);
  auto lines = first.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "asked to quit by a newer copy") << first.Log();
  EXPECT_EQ(lines.back(), "Orvane Agent stopping");
}

// Another test program on this machine may hold the port for a while.
void waitForPort() {
  ASSERT_TRUE(eventually([] {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(backendPort);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    closesocket(s);
    return ok;
  }, 120s)) << "port " << backendPort << " stays taken";
}

TEST(Program, ShowsTheCodeAndOpensItsPageOnOK) {
  if (!test::HasDisplay()) GTEST_SKIP() << "message boxes need a display (run under xvfb-run)";
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  waitForPort();
  // A code of this run's own, so that its page is told apart from other tests' in the record.
  std::mt19937 rng(std::random_device{}());
  const std::string letters = "abcdefghjkmnpqrstuvwxyz23456789";
  std::string code;
  for (int i = 0; i < 8; i++) code += letters[rng() % letters.size()];
  std::string shown;
  for (char c : code) shown += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  shown.insert(4, "-");
  HTTPServer srv([&](const HTTPServerRequest& r) {
    HTTPServerResponse a;
    if (r.target == "/rest/v1/rpc/machine_pair_start" || r.target == "/rest/v1/rpc/machine_pair_poll")
      a.body = R"({"status":"pending","user_code":")" + code + R"(","expires_in":600})";
    else
      a.status = 404;
    return a;
  }, backendPort);
  test::RecordBrowser();
  const std::string page = std::string(build::DashboardURL) + "/pc?code=" + shown;
  auto pageOpenings = [&] {
    auto all = test::OpenedAddresses();
    return std::count(all.begin(), all.end(), page);
  };

  test::TempDir d;
  Program p(d.Path() / "state", {});
  auto box = test::WaitForBox(nullptr, p.Pid());
  ASSERT_TRUE(box) << p.Log();
  EXPECT_EQ(box->caption, "Orvane Agent");
  EXPECT_EQ(box->text, "To link this PC, type this code in Orvane, under My machines:\n\n    " + shown +
                           "\n\nChoose OK to open that page in your browser.");
  // The agent has opened the page once by itself; OK opens it again.
  ASSERT_TRUE(eventually([&] { return pageOpenings() == 1; })) << p.Log();
  test::Press(*box, IDOK);
  EXPECT_TRUE(eventually([&] { return pageOpenings() == 2; })) << p.Log();

  ASSERT_TRUE(askToQuit());
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Lines().back(), "Orvane Agent stopping");
  WSACleanup();
}

}  // namespace
}  // namespace orvane::main
