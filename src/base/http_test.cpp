#include "base/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/httpserver.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;
using test::Behaviour;
using test::HTTPServer;
using test::HTTPServerRequest;
using test::HTTPServerResponse;

constexpr size_t kBound = 256 * 1024;

HTTPServerResponse answer(int status, std::string body = {}) {
  HTTPServerResponse a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

HTTPRequest post(std::string url, std::string body = {}) {
  HTTPRequest r;
  r.url = std::move(url);
  r.body = std::move(body);
  return r;
}

TEST(HTTPClient, RequestArrivesExactly) {
  HTTPServer srv([](const HTTPServerRequest&) { return answer(201, "{\"status\":\"ok\"}"); });
  HTTPClient client(20s);
  std::string body = "{\"p_token\":\"t\xc3\xa9st\"}";
  body += std::string("\0\x01\xff\r\n", 5);
  HTTPRequest req = post(srv.URL() + "/rest/v1/rpc/machine_report?x=1#frag", body);
  req.headers = {{"apikey", "key"},
                 {"Authorization", "Bearer key"},
                 {"Content-Type", "application/json"},
                 {"Accept", "application/json"}};
  auto r = client.Do(Context::Background(), req, kBound);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "{\"status\":\"ok\"}");
  EXPECT_FALSE(r->truncated);
  EXPECT_TRUE(r->readErr.ok());

  HTTPRequest get;
  get.method = "GET";
  get.url = srv.URL() + "/plain";
  auto g = client.Do(Context::Background(), get, kBound);
  ASSERT_TRUE(g.ok()) << g.error().Message();

  auto got = srv.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/rest/v1/rpc/machine_report?x=1");
  EXPECT_EQ(got[0].body, body);
  for (const auto& [name, value] : req.headers) EXPECT_EQ(got[0].Header(name), value) << name;
  EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(body.size()));
  EXPECT_FALSE(got[0].HasHeader("Expect"));
  EXPECT_EQ(got[1].method, "GET");
  EXPECT_EQ(got[1].target, "/plain");
  EXPECT_EQ(got[1].body, "");
  // Nothing the caller did not ask for that a server could misread.
  EXPECT_FALSE(got[1].HasHeader("Content-Type"));
}

TEST(HTTPClient, StatusCodesPassThroughEachOnItsOwnConnection) {
  HTTPServer srv([](const HTTPServerRequest& r) {
    int status = std::stoi(r.target.substr(1));
    HTTPServerResponse a = answer(status, status == 204 ? "" : "body " + std::to_string(status));
    if (status == 301) a.headers = {{"Location", "/200"}};
    return a;
  });
  HTTPClient client(20s);
  for (int status : {200, 301, 401, 404, 500, 503, 204}) {
    auto r = client.Do(Context::Background(), post(srv.URL() + "/" + std::to_string(status), "{}"),
                       kBound);
    ASSERT_TRUE(r.ok()) << status << ": " << r.error().Message();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, status == 204 ? "" : "body " + std::to_string(status));
  }
  EXPECT_EQ(srv.Requests().size(), 7u);  // the redirect was not followed
  EXPECT_EQ(srv.Connections(), 7);       // never a kept connection that could resend a call
}

TEST(HTTPClient, StalledAnswerEndsWithTheContext) {
  enum class End { Cancel, Deadline, AlreadyCancelled };
  for (End end : {End::Cancel, End::Deadline, End::AlreadyCancelled}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto [ctx, cancel] = end == End::Deadline ? WithTimeout(Context::Background(), 200ms)
                                              : WithCancel(Context::Background());
    CancelFunc cancelFn = cancel;
    if (end == End::AlreadyCancelled) cancelFn();
    HTTPServer srv([&](const HTTPServerRequest&) {
      if (end == End::Cancel) cancelFn();  // the client now waits for the answer
      HTTPServerResponse a = answer(200, "late");
      a.behaviour = Behaviour::Stall;
      return a;
    });
    HTTPClient client(60s);
    auto start = std::chrono::steady_clock::now();
    auto r = client.Do(ctx, post(srv.URL() + "/rest/v1/rpc/x", "{}"), kBound);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(ctx.Err())) << r.error().Message();
    EXPECT_EQ(r.error().Message(),
              "Post \"" + srv.URL() + "/rest/v1/rpc/x\": " + ctx.Err().Message());
    EXPECT_LT(took, 2s);
    EXPECT_EQ(srv.Requests().size(), end == End::AlreadyCancelled ? 0u : 1u);
  }
}

TEST(HTTPClient, TimeOutBoundsTheWholeRequest) {
  HTTPServer srv([](const HTTPServerRequest& r) {
    HTTPServerResponse a = answer(200, std::string(1000, 'd'));
    a.behaviour = r.target == "/stall" ? Behaviour::Stall : Behaviour::Drip;
    a.dripInterval = 20ms;  // the whole body would take 20 s
    return a;
  });
  HTTPClient client(300ms);

  auto stalled = client.Do(Context::Background(), post(srv.URL() + "/stall"), kBound);
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(stalled.error().Is(ErrorKind::DeadlineExceeded)) << stalled.error().Message();
  EXPECT_EQ(stalled.error().Message(),
            "Post \"" + srv.URL() + "/stall\": request timed out after 300ms");

  // Once the status arrived, the time-out (or the caller's deadline) belongs to reading the
  // body. Whether the status beats a short bound is up to the scheduler, so the bound doubles
  // until it does; an ending before the status must still be the time-out's own error.
  const std::string url = srv.URL() + "/drip";
  for (bool callersDeadline : {false, true}) {
    SCOPED_TRACE(callersDeadline ? "the caller's deadline" : "the client's time-out");
    bool statusArrived = false;
    for (auto bound = 300ms; bound <= 9600ms && !statusArrived; bound *= 2) {
      SCOPED_TRACE(bound.count());
      auto [ctx, cancel] = callersDeadline ? WithTimeout(Context::Background(), bound)
                                           : WithCancel(Context::Background());
      HTTPClient bounded(callersDeadline ? 60s : bound);
      auto r = bounded.Do(ctx, post(url), kBound);
      if (!r.ok()) {
        EXPECT_TRUE(r.error().Is(ErrorKind::DeadlineExceeded)) << r.error().Message();
        EXPECT_EQ(r.error().Message(),
                  "Post \"" + url + "\": " +
                      (callersDeadline
                           ? ctx.Err().Message()
                           : "request timed out after " + std::to_string(bound.count()) + "ms"));
        cancel();
        continue;
      }
      statusArrived = true;
      EXPECT_EQ(r->status, 200);
      if (callersDeadline) {
        EXPECT_TRUE(r->readErr.Is(DeadlineExceeded())) << r->readErr.Message();
      } else {
        EXPECT_TRUE(r->readErr.Is(ErrorKind::DeadlineExceeded)) << r->readErr.Message();
      }
      EXPECT_LT(r->body.size(), 1000u);
      cancel();
    }
    EXPECT_TRUE(statusArrived) << "no answer's status within 9.6 s";
  }
}

TEST(HTTPClient, BodyPastTheBoundIsCut) {
  struct Case {
    size_t size;
    bool truncated;
  };
  HTTPServer srv([](const HTTPServerRequest& r) {
    std::string body(std::stoul(r.target.substr(1)), 'x');
    for (size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
    return answer(200, std::move(body));
  });
  HTTPClient client(20s);
  for (Case c : {Case{0, false}, Case{kBound - 1, false}, Case{kBound, false},
                 Case{kBound + 1, true}, Case{4 * kBound, true}}) {
    SCOPED_TRACE(c.size);
    auto r =
        client.Do(Context::Background(), post(srv.URL() + "/" + std::to_string(c.size)), kBound);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::string want(c.size, 'x');
    for (size_t i = 0; i < want.size(); i += 997) want[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(r->body, want.substr(0, kBound));
    EXPECT_EQ(r->truncated, c.truncated);
    EXPECT_TRUE(r->readErr.ok()) << r->readErr.Message();
  }
}

// A stack that keeps connections sends a POST again when the kept one turns out dead; a
// command's finish must reach the back end at most once.
TEST(HTTPClient, ACallWhoseConnectionDiesIsSentOnce) {
  HTTPServer srv([](const HTTPServerRequest& r) {
    HTTPServerResponse a = answer(200, "{}");
    if (r.target == "/close") a.behaviour = Behaviour::Close;
    return a;
  });
  HTTPClient client(20s);
  ASSERT_TRUE(client.Do(Context::Background(), post(srv.URL() + "/ok", "{}"), kBound).ok());
  EXPECT_FALSE(client.Do(Context::Background(), post(srv.URL() + "/close", "{}"), kBound).ok());
  EXPECT_EQ(srv.Requests().size(), 2u);
}

TEST(HTTPClient, TransportFailuresSayWhatFailed) {
  HTTPServer srv([](const HTTPServerRequest& r) {
    HTTPServerResponse a = answer(200, std::string(100, 'c'));
    a.behaviour = r.target == "/close" ? Behaviour::Close : Behaviour::Cut;
    a.cutAfter = 40;
    return a;
  });
  HTTPClient client(20s);
  std::string refusedURL =
      "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/rest/v1/rpc/x";

  for (const std::string& url : {refusedURL, srv.URL() + "/close"}) {
    auto r = client.Do(Context::Background(), post(url, "{}"), kBound);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_FALSE(r.error().Is(ErrorKind::DeadlineExceeded));
    std::string prefix = "Post \"" + url + "\": ";
    EXPECT_EQ(r.error().Message().substr(0, prefix.size()), prefix);
    EXPECT_GT(r.error().Message().size(), prefix.size()) << r.error().Message();
  }

  // The status arrived before the connection broke.
  auto cut = client.Do(Context::Background(), post(srv.URL() + "/cut"), kBound);
  ASSERT_TRUE(cut.ok()) << cut.error().Message();
  EXPECT_EQ(cut->status, 200);
  EXPECT_FALSE(cut->readErr.ok());
  EXPECT_LE(cut->body.size(), 40u);

  HTTPRequest injected = post(srv.URL() + "/x");
  injected.headers = {{"apikey", "k\r\nX-Evil: 1"}};
  EXPECT_FALSE(client.Do(Context::Background(), injected, kBound).ok());
  EXPECT_FALSE(client.Do(Context::Background(), post("ftp://127.0.0.1/x"), kBound).ok());
  EXPECT_EQ(srv.Requests().size(), 2u);
}

TEST(HTTPClient, ConcurrentRequests) {
  HTTPServer srv([](const HTTPServerRequest& r) { return answer(200, r.body); });
  HTTPClient client(20s);
  std::atomic<int> good{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string body = std::to_string(t) + "-" + std::to_string(i);
        auto r = client.Do(Context::Background(), post(srv.URL() + "/echo", body), kBound);
        if (r.ok() && r->status == 200 && r->body == body) ++good;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(good.load(), 40);
}

TEST(CheckURL, Cases) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://abc.supabase.co", true},
      {"https://abc.supabase.co/rest/v1/rpc/machine_report", true},
      {"http://127.0.0.1:54321/rest/v1/rpc/x?y=1", true},
      {"HTTP://Example.COM:8080/", true},
      {"http://[::1]:8080/p", true},
      {"http://host?q", true},
      {"", false},
      {"abc.supabase.co/rest", false},
      {"ftp://example.com/", false},
      {"http://", false},
      {"https:///path", false},
      {"http://:80/", false},
      {"http://host:/", false},
      {"http://host:0/", false},
      {"http://host:65536/", false},
      {"http://host:12a/", false},
      {"http://[::1/", false},
      {"http://user:pass@host/", false},
      {"http://exa mple.com/", false},
      {"http://example.com/a\nb", false},
  };
  for (const Case& c : cases) {
    Error e = CheckURL(c.url);
    EXPECT_EQ(e.ok(), c.ok) << '"' << c.url << "\": " << e.Message();
  }
  EXPECT_EQ(CheckURL("ftp://x").Message(), "unsupported protocol scheme \"ftp\"");
}

}  // namespace
}  // namespace orvane::base
