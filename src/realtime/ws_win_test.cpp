/*
 * Feeds takeBuffer hand-made receives, so no socket, server or callback takes part. The caller's
 * string carries the state from one call to the next, as it does between the receives of one
 * message. A refused receive must leave that string as it was.
 */
#include <gtest/gtest.h>

#include "realtime/ws_winhttp_internal.h"

namespace orvane::realtime::ws {
namespace {

// Every buffer type WinHTTP's receive completes with, and one it does not define.
TEST(WinHTTPReceive, EveryBufferType) {
  struct Case {
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type;
    readStep want;
    const char* err;
  } cases[] = {
      {WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, readStep::Done, ""},
      {WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE, readStep::More, ""},
      {WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, readStep::Done, ""},
      {WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE, readStep::More, ""},
      {WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE, readStep::Failed, "the server closed the connection"},
      {WINHTTP_WEB_SOCKET_BUFFER_TYPE(7), readStep::Failed, "unexpected websocket buffer type 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    // Starts non-empty so that the last check tells appending ("abcd") from replacing ("cd"), and
    // shows that a failure adds nothing.
    std::string message = "ab";
    base::Error err;
    EXPECT_EQ(takeBuffer(message, 10, c.type, "cd", 2, err), c.want);
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_EQ(message, c.want == readStep::Failed ? "ab" : "abcd");
  }
}

TEST(WinHTTPReceive, FragmentsUpToTheLimit) {
  std::string message;
  base::Error err;
  EXPECT_EQ(takeBuffer(message, 6, WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE, "abc", 3, err),
            readStep::More);
  // Three bytes are held and 3 > 6 - 3 is false, so filling the limit exactly is allowed.
  EXPECT_EQ(takeBuffer(message, 6, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, "def", 3, err),
            readStep::Done);
  EXPECT_EQ(message, "abcdef");
  EXPECT_FALSE(err);
  // Already at the limit: 6 > 6 - 1, so one more byte is refused before anything is appended.
  message = "abcdef";
  EXPECT_EQ(takeBuffer(message, 6, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, "g", 1, err),
            readStep::Failed);
  EXPECT_EQ(err.Message(), "message larger than 6 bytes");
  // An empty message is a message.
  message.clear();
  err = {};
  EXPECT_EQ(takeBuffer(message, 6, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE, "", 0, err),
            readStep::Done);
  EXPECT_EQ(message, "");
}

}  // namespace
}  // namespace orvane::realtime::ws
