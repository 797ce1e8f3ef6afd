/*
 * Exercises the lock file and the local stream socket against the real kernel, in a temporary
 * folder that the fixture makes for each test. The socket test takes one path through its life in
 * order: nobody listening, a listener with no caller, a client whose bytes arrive, a client whose
 * peer has gone, and a second listener on a taken path. Later steps use descriptors opened by
 * earlier ones, so their order matters. Failures are checked by errno, because that is how a
 * caller tells one cause from another.
 */
#include "tidewell/platform/local_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "tidewell/platform/testing/temp_folder.h"

namespace tidewell::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class LocalSocketTest : public ::testing::Test {
 protected:
  const testing::TempFolder folder_{"tidewell-local-socket"};
  const fs::path dir_ = folder_.path();
};

TEST_F(LocalSocketTest, OneOpenLockFileHoldsTheLockUntilItCloses) {
  const fs::path path = dir_ / "instance.lock";
  auto first = open_lock_file(path);
  ASSERT_TRUE(first) << first.error().chain();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Opening the path again gives a separate open file description. The lock belongs to that
  // description and not to the process, so the two compete although one process holds both.
  auto second = open_lock_file(path);
  ASSERT_TRUE(second) << second.error().chain();

  EXPECT_EQ(try_lock_exclusive(first->get()), true);
  EXPECT_EQ(try_lock_exclusive(second->get()), false);
  *first = UniqueFd();
  // Assigning an empty UniqueFd closed the first descriptor and its lock went with it, without an
  // explicit unlock.
  EXPECT_EQ(try_lock_exclusive(second->get()), true);

  // The link leads to a usable lock file, so ELOOP shows that the link itself is refused.
  fs::create_symlink(path, dir_ / "link.lock");
  auto linked = open_lock_file(dir_ / "link.lock");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().is_io(ELOOP)) << linked.error().chain();
}

TEST_F(LocalSocketTest, BytesTravelBothWaysBetweenAListenerAndAClient) {
  const fs::path path = dir_ / "instance.sock";
  auto nobody = connect_local_socket(path);
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().is_io(ENOENT)) << nobody.error().chain();

  auto listener = listen_local_socket(path);
  ASSERT_TRUE(listener) << listener.error().chain();
  // With nobody queued, accepting succeeds at once with an empty optional: the result and the
  // value inside it are two separate questions.
  auto none_waiting = accept_same_user(listener->get());
  ASSERT_TRUE(none_waiting) << none_waiting.error().chain();
  EXPECT_FALSE(*none_waiting);

  auto client = connect_local_socket(path);
  ASSERT_TRUE(client) << client.error().chain();
  ASSERT_TRUE(send_all(client->get(), std::string("hello")));
  // Ends only the client's sending half. The read below asks for 16 bytes and returns 5 because it
  // meets the end of the stream, while the client can still receive the reply.
  ASSERT_TRUE(shutdown_sending(client->get()));
  auto accepted = accept_same_user(listener->get());
  ASSERT_TRUE(accepted && *accepted);
  const int server = (*accepted)->get();
  EXPECT_EQ(wait_readable(server, milliseconds(5000)), true);
  uint8_t bytes[16] = {};
  EXPECT_EQ(read_full(server, bytes), size_t{5});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "hello");

  // Nothing has been sent in this direction yet, so the wait runs out, which is the value false
  // and not an error.
  EXPECT_EQ(wait_readable(client->get(), milliseconds(10)), false);
  ASSERT_TRUE(send_all(server, std::string("k")));
  EXPECT_EQ(wait_readable(client->get(), milliseconds(5000)), true);

  // A peer that has gone is an error of the send, not a signal to the process.
  *accepted = std::nullopt;
  *client = UniqueFd();
  auto again = connect_local_socket(path);
  ASSERT_TRUE(again);
  auto dropped = accept_same_user(listener->get());
  ASSERT_TRUE(dropped && *dropped);
  *dropped = std::nullopt;
  Status sent = send_all(again->get(), std::string(1 << 20, 'x'));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is_io(EPIPE) || sent.error().is_io(ECONNRESET)) << sent.error().chain();

  // The first listener is still open, so its path must not be taken over.
  auto taken = listen_local_socket(path);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().is_io(EADDRINUSE)) << taken.error().chain();
}

TEST_F(LocalSocketTest, APathLongerThanASocketAddressIsRefused) {
  // The name alone, 120 characters, exceeds the 108 bytes Linux has for a socket path, however
  // short dir_ is.
  const fs::path path = dir_ / std::string(120, 'n');
  EXPECT_FALSE(fits_socket_address(path));
  EXPECT_TRUE(fits_socket_address(dir_ / "instance.sock"));
  auto listener = listen_local_socket(path);
  ASSERT_FALSE(listener);
  EXPECT_TRUE(listener.error().is_io(ENAMETOOLONG));
  auto client = connect_local_socket(path);
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().is_io(ENAMETOOLONG));
}

}  // namespace
}  // namespace tidewell::platform
