// fork() is POSIX's alone: a child starts with a copy of its parent's memory,
// random pools included.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "tidewell/common/uuid.h"

namespace tidewell {
namespace {

TEST(UuidTest, AForkedChildDoesNotRepeatItsParentsIdentifiers) {
  (void)Uuid::random_v4();  // the pool now holds the parent's next identifiers
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string text = Uuid::random_v4().to_string();
    const bool written = ::write(fds[1], text.data(), text.size()) == ssize_t(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::array<char, 36> from_child{};
  ssize_t got = 0;
  while (got < ssize_t(from_child.size())) {
    const ssize_t n = ::read(fds[0], from_child.data() + got, from_child.size() - size_t(got));
    if (n <= 0) break;
    got += n;
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, 36);
  EXPECT_NE(std::string(from_child.data(), from_child.size()), Uuid::random_v4().to_string());
}

}  // namespace
}  // namespace tidewell
