#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/scoped_handle.h"
#include "winsys/instance_internal.h"

namespace orvane::winsys {
namespace {

using namespace std::chrono_literals;

// Names of our own, so that a running agent (or a parallel test) is never involved.
std::wstring uniqueName(const wchar_t* what) {
  std::random_device rd;
  return std::wstring(L"Local\\orvane-test-") + what + L"-" + std::to_wstring(rd()) +
         std::to_wstring(rd());
}

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 1500 && !cond(); i++) std::this_thread::sleep_for(20ms);
  return cond();
}

// What a newer copy does to ask the running one to quit.
bool signalQuit(const std::wstring& name) {
  base::ScopedHandle h(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
  return h && SetEvent(h.Get()) != 0;
}

TEST(SingleInstance, SecondTakerSeesAnotherCopyUntilTheFirstIsGone) {
  const std::wstring name = uniqueName(L"mutex");
  auto first = singleInstance(name);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_TRUE(*first);
  auto second = singleInstance(name);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_FALSE(*second);
  // The second taker let go of its handle; the first one's keeps the mutex alive.
  EXPECT_TRUE(base::ScopedHandle(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())).IsValid());
}

TEST(SingleInstance, AnUnusableNameIsAnError) {
  // A kernel object name cannot hold another backslash after its namespace.
  auto r = singleInstance(L"Nowhere\\at\\all");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("creating the single-instance mutex: ", 0), 0u)
      << r.error().Message();
}

TEST(WaitForQuit, ASignalFromAnotherTaskCallsOnQuitOnce) {
  const std::wstring name = uniqueName(L"quit");
  std::atomic<int> calls{0};
  std::atomic<DWORD> onTask{0};
  auto l = waitForQuit(name, [&] {
    onTask = GetCurrentThreadId();
    calls++;
  });
  ASSERT_TRUE(l.ok()) << l.error().Message();
  std::jthread newer([&] { EXPECT_TRUE(signalQuit(name)); });
  newer.join();
  ASSERT_TRUE(eventually([&] { return calls == 1; }));
  EXPECT_NE(onTask, GetCurrentThreadId());
  // It waits only once: a second request stays in the event, unheard.
  EXPECT_TRUE(signalQuit(name));
  (*l)->Stop();
  EXPECT_EQ(calls, 1);
}

TEST(WaitForQuit, AnExceptionOfOnQuitIsLoggedAndEndsOnlyItsTask) {
  const std::wstring name = uniqueName(L"quit");
  std::mutex mu;
  std::vector<std::string> lines;
  auto l = waitForQuit(
      name, [] { throw std::runtime_error("the tray is gone"); },
      [&](const std::string& line) {
        std::lock_guard lk(mu);
        lines.push_back(line);
      });
  ASSERT_TRUE(l.ok()) << l.error().Message();
  EXPECT_TRUE(signalQuit(name));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return !lines.empty();
  }));
  (*l)->Stop();
  std::lock_guard lk(mu);
  EXPECT_EQ(lines, std::vector<std::string>{"handling the quit request failed: the tray is gone"});
}

TEST(WaitForQuit, StopEndsTheWaitWithoutCallingOnQuit) {
  const std::wstring name = uniqueName(L"quit");
  std::atomic<int> calls{0};
  auto l = waitForQuit(name, [&] { calls++; });
  ASSERT_TRUE(l.ok()) << l.error().Message();
  (*l)->Stop();
  (*l)->Stop();                   // a second stop has nothing left to do
  EXPECT_TRUE(signalQuit(name));  // the event itself is still there
  l->reset();                     // and destroying a stopped listener is quiet
  EXPECT_EQ(calls, 0);
}

TEST(WaitForQuit, ARequestMadeBeforeListeningIsHeard) {
  // A newer copy may open the event and signal it before this copy gets to listen.
  const std::wstring name = uniqueName(L"quit");
  base::ScopedHandle early(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  ASSERT_TRUE(early.IsValid());
  SetEvent(early.Get());
  std::atomic<int> calls{0};
  auto l = waitForQuit(name, [&] { calls++; });
  ASSERT_TRUE(l.ok()) << l.error().Message();
  EXPECT_TRUE(eventually([&] { return calls == 1; }));
}

TEST(WaitForQuit, AnUnusableNameIsAnError) {
  auto l = waitForQuit(L"Nowhere\\at\\all", [] {});
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().Message().rfind("creating the quit event: ", 0), 0u) << l.error().Message();
}

}  // namespace
}  // namespace orvane::winsys
