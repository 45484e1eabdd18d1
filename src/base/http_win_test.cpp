// The WinHTTP client's set-up, seen through the calls it makes: Wine cannot show a PAC proxy
// or a TLS-inspecting one, so the tests check what is asked of WinHTTP and what becomes of its
// answers.
#include "base/http_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/scoped_handle.h"
#include "base/testing/httpserver.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;
using test::Behaviour;
using test::HTTPServer;
using test::HTTPServerRequest;
using test::HTTPServerResponse;

// Puts the real calls back at the end of a test.
struct callsSwap {
  winhttp::Calls saved = winhttp::calls();
  ~callsSwap() { winhttp::calls() = saved; }
};

// What the fakes below saw; one test at a time uses them.
std::vector<DWORD> openedWith;
DWORD openFailsWith = 0;  // 0: the first call succeeds through the real WinHttpOpen
DWORD optionFailing = 0;  // the WINHTTP_OPTION_* whose setting fails
bool callbackFails = false, timeoutsFail = false;
DWORD callbackAskedFor = 0;
WINHTTP_STATUS_CALLBACK callbackSeen = nullptr;
std::atomic<DWORD_PTR> contextSeen{0};
std::atomic<HINTERNET> requestSeen{nullptr};

HINTERNET WINAPI fakeOpen(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
  openedWith.push_back(access);
  EXPECT_EQ(flags, static_cast<DWORD>(WINHTTP_FLAG_ASYNC));
  if (openFailsWith && openedWith.size() == 1) {
    SetLastError(openFailsWith);
    return nullptr;
  }
  return WinHttpOpen(agent, access, proxy, bypass, flags);
}

HINTERNET WINAPI alwaysFailingOpen(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
  return nullptr;
}

BOOL WINAPI fakeSetOption(HINTERNET h, DWORD option, LPVOID buf, DWORD len) {
  if (option == optionFailing) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (option == WINHTTP_OPTION_CONTEXT_VALUE) {
    contextSeen = *static_cast<DWORD_PTR*>(buf);
    requestSeen = h;
  }
  return WinHttpSetOption(h, option, buf, len);
}

WINHTTP_STATUS_CALLBACK WINAPI fakeSetCallback(HINTERNET h, WINHTTP_STATUS_CALLBACK cb, DWORD flags,
                                               DWORD_PTR r) {
  if (callbackFails) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WINHTTP_INVALID_STATUS_CALLBACK;
  }
  callbackAskedFor = flags;
  callbackSeen = cb;
  return WinHttpSetStatusCallback(h, cb, flags, r);
}

BOOL WINAPI fakeSetTimeouts(HINTERNET h, int a, int b, int c, int d) {
  if (timeoutsFail) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WinHttpSetTimeouts(h, a, b, c, d);
}

void resetFakes() {
  openedWith.clear();
  openFailsWith = optionFailing = callbackAskedFor = 0;
  callbackFails = timeoutsFail = false;
  callbackSeen = nullptr;
  contextSeen = 0;
  requestSeen = nullptr;
  winhttp::Calls& c = winhttp::calls();
  c.open = fakeOpen;
  c.setOption = fakeSetOption;
  c.setCallback = fakeSetCallback;
  c.setTimeouts = fakeSetTimeouts;
}

HTTPRequest post(std::string url) {
  HTTPRequest r;
  r.url = std::move(url);
  r.body = "{}";
  return r;
}

// A per-user or PAC proxy is only honoured with the automatic access type; Windows before 8.1
// refuses that type, and the machine-wide setting is what is left there.
TEST(WinHTTP, TheProxyIsWindowsOwnChoiceForTheUser) {
  callsSwap keep;
  resetFakes();
  ScopedInternet s(winhttp::openSession(winhttp::calls()));
  ASSERT_TRUE(s);
  s.Reset();
  EXPECT_EQ(openedWith, std::vector<DWORD>{WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY});

  resetFakes();
  openFailsWith = ERROR_INVALID_PARAMETER;
  s.Reset(winhttp::openSession(winhttp::calls()));
  ASSERT_TRUE(s);
  s.Reset();
  EXPECT_EQ(openedWith, (std::vector<DWORD>{WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                            WINHTTP_ACCESS_TYPE_DEFAULT_PROXY}));

  // Any other failure is not about the access type.
  resetFakes();
  openFailsWith = ERROR_NOT_ENOUGH_MEMORY;
  EXPECT_EQ(winhttp::openSession(winhttp::calls()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(openedWith.size(), 1u);
}

TEST(WinHTTP, ASessionThatCannotOpenReportsWhy) {
  callsSwap keep;
  resetFakes();
  winhttp::calls().open = alwaysFailingOpen;
  HTTPClient client(5s);
  auto r = client.Do(Context::Background(), post("http://127.0.0.1:9/x"), 1024);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "Post \"http://127.0.0.1:9/x\": opening http session: " +
                                     OSError(ERROR_WINHTTP_INTERNAL_ERROR).Message());
  bool found = false;
  for (Error e = r.error(); e; e = e.Cause())
    found = found || (e.Kind() == ErrorKind::OS && e.Code() == 12004);
  EXPECT_TRUE(found) << r.error().Message();
}

// Each set-up step that fails ends the request at once with its reason, instead of waiting for
// callbacks that never come or sending a request that would follow redirects.
TEST(WinHTTP, AFailedSetUpStepEndsTheRequest) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string says;
  } cases[] = {
      {"context", [] { optionFailing = WINHTTP_OPTION_CONTEXT_VALUE; },
       "setting the request's context"},
      {"callback", [] { callbackFails = true; }, "setting the status callback"},
      {"time-outs", [] { timeoutsFail = true; }, "setting the time-outs"},
      {"answer time-out", [] { optionFailing = WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT; },
       "setting the answer time-out"},
      {"features", [] { optionFailing = WINHTTP_OPTION_DISABLE_FEATURE; },
       "turning off redirects, cookies and kept connections"},
  };
  HTTPServer srv([](const HTTPServerRequest&) {
    HTTPServerResponse a;
    a.status = 302;
    a.headers = {{"Location", "/elsewhere"}};
    return a;
  });
  for (const auto& c : cases) {
    callsSwap keep;
    resetFakes();
    c.arrange();
    HTTPClient client(5s);
    auto r = client.Do(Context::Background(), post(srv.URL() + "/x"), 1024);
    ASSERT_FALSE(r.ok()) << c.name << ": status " << (r.ok() ? r->status : 0);
    EXPECT_EQ(r.error().Message(), "Post \"" + srv.URL() + "/x\": " + c.says + ": " +
                                       OSError(ERROR_INVALID_PARAMETER).Message())
        << c.name;
  }
  EXPECT_TRUE(srv.Requests().empty());
}

// Behind TLS inspection the handshake fails with a generic code; the secure-failure event that
// comes first says why.
TEST(WinHTTP, ATLSFailureKeepsItsReason) {
  struct Case {
    DWORD flags;
    DWORD code;
    const char* says;
  } cases[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED,
       "tls certificate revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA,
       "tls certificate signed by unknown authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
       "tls certificate is for another host"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
       "tls certificate expired or not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT,
       "invalid tls certificate"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED,
       "tls certificate revocation could not be checked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, ERROR_WINHTTP_SECURE_CHANNEL_ERROR,
       "tls handshake failed"},
      // An unknown authority says more than a name that does not match.
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       ERROR_WINHTTP_SECURE_INVALID_CA, "tls certificate signed by unknown authority"},
  };
  for (const auto& c : cases) {
    Error e = winhttp::secureFailure(c.flags);
    EXPECT_EQ(e.Message(), c.says) << c.flags;
    EXPECT_EQ(e.Code(), static_cast<long>(c.code)) << c.flags;
  }
  EXPECT_TRUE(winhttp::secureFailure(0).ok());

  // Through a real request: the events WinHTTP would send, on a request the server holds.
  callsSwap keep;
  resetFakes();
  HTTPServer srv([](const HTTPServerRequest&) {
    HTTPServerResponse a;
    a.behaviour = Behaviour::Stall;
    return a;
  });
  HTTPClient client(60s);
  auto done = std::async(std::launch::async, [&] {
    return client.Do(Context::Background(), post(srv.URL() + "/x"), 1024);
  });
  for (int i = 0; i < 3000 && srv.Requests().empty(); i++) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(srv.Requests().empty());
  EXPECT_EQ(callbackAskedFor & WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
            static_cast<DWORD>(WINHTTP_CALLBACK_FLAG_SECURE_FAILURE));
  ASSERT_NE(callbackSeen, nullptr);
  DWORD flags = WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
  callbackSeen(requestSeen, contextSeen, WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, &flags,
               sizeof flags);
  WINHTTP_ASYNC_RESULT failed{API_SEND_REQUEST, ERROR_WINHTTP_SECURE_FAILURE};
  callbackSeen(requestSeen, contextSeen, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, &failed,
               sizeof failed);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  auto r = done.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().Message(),
      "Post \"" + srv.URL() + "/x\": sending request: tls certificate signed by unknown authority");
  srv.EndStalls();
}

}  // namespace
}  // namespace orvane::base
