#include <windows.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "base/scoped_handle.h"
#include "winsys/instance_internal.h"

namespace orvane::winsys {
namespace {

// Names of our own, so that a running agent (or a parallel test) is never involved.
std::wstring uniqueName(const wchar_t* what) {
  std::random_device rd;
  return std::wstring(L"Local\\orvane-test-") + what + L"-" + std::to_wstring(rd()) +
         std::to_wstring(rd());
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

TEST(QuitEvent, EachWaitTakesOneRequestAndAnEarlyOneIsKept) {
  // A newer copy may open the event and signal it before this copy opens it.
  const std::wstring name = uniqueName(L"quit");
  base::ScopedHandle early(CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  ASSERT_TRUE(early.IsValid());
  SetEvent(early.Get());
  auto e = quitEvent(name);
  ASSERT_TRUE(e.ok()) << e.error().Message();
  EXPECT_EQ(WaitForSingleObject(e->Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e->Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  std::jthread newer([&] { EXPECT_TRUE(signalQuit(name)); });
  EXPECT_EQ(WaitForSingleObject(e->Get(), 60000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e->Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(QuitEvent, AnUnusableNameIsAnError) {
  auto e = quitEvent(L"Nowhere\\at\\all");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Message().rfind("creating the quit event: ", 0), 0u) << e.error().Message();
}

}  // namespace
}  // namespace orvane::winsys
