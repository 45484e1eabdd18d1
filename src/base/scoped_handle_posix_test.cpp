/*
 * Opens real descriptors and asks the system whether they are still open after their owners move,
 * release, reset or go out of scope.
 */
#include "base/scoped_handle.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

// F_GETFD only reads the descriptor's flags, so it fails on a closed number and changes nothing on
// an open one.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(ScopedFD, ClosesOnceWhateverWayOwnershipMoves) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    ScopedFD a(raw);
    ScopedFD b(std::move(a));
    // Moving goes through Release, which leaves -1 behind, so the destructor of a closes nothing.
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(b.Get(), raw);
    ScopedFD c;
    c = std::move(b);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  int kept;
  {
    ScopedFD a(raw);
    kept = a.Release();
  }
  EXPECT_TRUE(isOpen(kept));
  // Takes the released descriptor back, so that the test itself leaks none.
  ScopedFD again(kept);
  again.Reset();
  EXPECT_FALSE(isOpen(kept));
}

TEST(ScopedSocket, ClosesItsSocket) {
  int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(raw, 0);
  { ScopedSocket s(raw); }
  EXPECT_FALSE(isOpen(raw));
  EXPECT_FALSE(ScopedSocket().IsValid());
}

}  // namespace
}  // namespace orvane::base
