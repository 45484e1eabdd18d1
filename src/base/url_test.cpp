/*
 * Checks ParseURL with two tables: addresses that must split into given parts, and addresses that
 * must be refused with an exact message. The messages are compared in full, so rewording one in
 * the parser means changing its row here.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(ParseURL, Parts) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    int port;
    const char* target;
  };
  // Without a port the scheme decides: 443 for https, 80 for http. The scheme matches in either
  // case, but the host keeps its spelling and %25 is not decoded. The fragment is cut first, so a
  // question mark after # starts no query, and a query without a path gets a slash in front.
  const Case cases[] = {
      {"https://abc.supabase.co", true, "abc.supabase.co", 443, "/"},
      {"HTTP://Example.COM:8080/a/b?c=d", false, "Example.COM", 8080, "/a/b?c=d"},
      {"http://host?q=1#frag", false, "host", 80, "/?q=1"},
      {"https://host/p#f?not-a-query", true, "host", 443, "/p"},
      {"http://[::1]:54321/ws", false, "::1", 54321, "/ws"},
      {"https://[fe80::1%25eth0]/", true, "fe80::1%25eth0", 443, "/"},
      {"http://h:1", false, "h", 1, "/"},
      {"http://h:65535#", false, "h", 65535, "/"},
  };
  for (const Case& c : cases) {
    auto r = ParseURL(c.url);
    ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().Message();
    EXPECT_EQ(r->secure, c.secure) << c.url;
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_EQ(r->target, c.target) << c.url;
  }
}

TEST(ParseURL, Refusals) {
  struct Case {
    const char* url;
    const char* message;
  };
  // Quoted input is escaped in the messages: a quote gains a backslash, and CR and LF appear as
  // \x0d and \x0a, so a refused address cannot break the message into lines.
  const Case cases[] = {
      {"ws://host/", "unsupported protocol scheme \"ws\""},
      {"host/path", "address \"host/path\" has no scheme"},
      {"http://user@host/", "user info in address is not supported"},
      {"http:///p", "missing host in address \"http:///p\""},
      {"http://[::1", "invalid host in address \"http://[::1\""},
      {"http://[::1]x/", "invalid host in address \"http://[::1]x/\""},
      {"http://ho\"st/", "invalid host in address \"http://ho\\\"st/\""},
      {"http://h:99999/", "invalid port \"99999\" in address"},
      {"http://h:0/", "invalid port \"0\" in address"},
      {"http://h:/", "invalid port \"\" in address"},
      {"http://h/a\r\nHost: x", "invalid character in address \"http://h/a\\x0d\\x0aHost: x\""},
      {"http://h/a b", "invalid character in address \"http://h/a b\""},
  };
  for (const Case& c : cases) {
    auto r = ParseURL(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error().Message(), c.message) << c.url;
  }
}

}  // namespace
}  // namespace orvane::base
