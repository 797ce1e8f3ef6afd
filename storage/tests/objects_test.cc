/*
 * Checks how a chunk becomes a compressed file under the store's objects folder together with a
 * row in the chunks table, and how the two are brought back into agreement when one is missing,
 * damaged or differs. Most tests store a chunk through the fixture's helper, disturb the file or
 * the row, store the same chunk again, and compare file bytes, inode and recorded length. Later
 * tests install a file-operation hook that injects an error or a competing write at a chosen step.
 * They then check what remains on disk and in the table, since a transaction covers the row but
 * not the file.
 */
#include "tidewell/storage/objects.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>

#include "chunk_objects.h"
#include "connection.h"
#include "store_fixture.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/content/content_hash.h"
#include "tidewell/platform/file.h"
#include "tidewell/platform/testing/file_faults.h"

#ifndef _WIN32
#include "tidewell/platform/testing/unprivileged.h"
#endif

namespace tidewell::storage::testing {
namespace {

class ObjectsTest : public StoreTest {
 protected:
  // Runs put_chunk_object under the store's connection inside a write transaction and commits only
  // if it succeeded. The failure tests rely on this when they expect the table to hold no row
  // afterwards.
  Result<ChunkRef> put(const std::vector<uint8_t>& chunk, UtcTime at = utc_now()) {
    auto connection = store_->lock();
    auto tx = sql::Transaction::begin(connection->db, "BEGIN IMMEDIATE");
    EXPECT_TRUE(tx);
    auto ref = put_chunk_object(*store_, *connection, chunk, at);
    if (ref) {
      EXPECT_TRUE(tx->commit());
    }
    return ref;
  }

  std::vector<uint8_t> read(const fs::path& path) { return *platform::read_file(path); }

  // Sizes the output from the length stored in the frame header, so a frame written without its
  // content size fails here. ZSTD_decompress accepts several frames in a row; the last check
  // requires the first frame to span the whole file, which rules out further frames or trailing
  // bytes.
  std::vector<uint8_t> decompress(const std::vector<uint8_t>& frame) {
    const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
    EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()), size);
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
    return out;
  }

  int64_t compressed_len(const std::string& hash) {
    return count("SELECT compressed_len FROM chunks WHERE hash = '" + hash + "'");
  }

  // Built with a fixed seed, so its hash and object path are the same in each test.
  std::vector<uint8_t> chunk_ = random_bytes(40000, 7);
};

TEST_F(ObjectsTest, ObjectIsOneZstdFrameNamedByTheContentHash) {
  auto ref = put(chunk_);
  ASSERT_TRUE(ref) << ref.error().chain();
  EXPECT_EQ(ref->hash, blake3_hex(chunk_));
  EXPECT_EQ(ref->original_len, chunk_.size());
  const fs::path object = object_path(*store_, ref->hash);
  EXPECT_EQ(object, root_ / "objects" / ref->hash.substr(0, 2) / (ref->hash + ".zst"));
  const auto payload = read(object);
  EXPECT_EQ(decompress(payload), chunk_);
  EXPECT_EQ(compressed_len(ref->hash), static_cast<int64_t>(payload.size()));
  EXPECT_EQ(count("SELECT original_len FROM chunks"), 40000);
  EXPECT_TRUE(temporary_files().empty());
}

// The folder is the first two bytes of the hash where these can be cut off as text. "a" is too
// short, and in "a\xc3\xa9" a cut after two bytes would split the two-byte character, so both go
// to "__".
TEST_F(ObjectsTest, ObjectPathFallsBackForShortHashes) {
  EXPECT_EQ(object_path(*store_, "a"), root_ / "objects" / "__" / "a.zst");
  EXPECT_EQ(object_path(*store_, "ab"), root_ / "objects" / "ab" / "ab.zst");
  EXPECT_EQ(object_path(*store_, "a\xc3\xa9"),
            root_ / "objects" / "__" / path_from_bytes("a\xc3\xa9.zst"));
}

TEST_F(ObjectsTest, StoringTheSameChunkAgainWritesNothing) {
  const UtcTime first = utc_now();
  auto ref = put(chunk_, first);
  ASSERT_TRUE(ref);
  const fs::path object = object_path(*store_, ref->hash);
  const auto before = *platform::stat_path(object);
  // The later time would show up in created_at if the row were rewritten, just as a new inode or
  // write time would reveal a rewritten file.
  auto again = put(chunk_, first + std::chrono::hours(1));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *ref);
  const auto after = *platform::stat_path(object);
  EXPECT_EQ(before.inode, after.inode);
  EXPECT_EQ(before.modified, after.modified);
  EXPECT_EQ(text("SELECT created_at FROM chunks"), format_rfc3339(first));
}

TEST_F(ObjectsTest, AnObjectDeletedByHandIsWrittenAgain) {
  auto ref = put(chunk_);
  ASSERT_TRUE(ref);
  const fs::path object = object_path(*store_, ref->hash);
  // The row stays behind, so a store that trusted the row alone would report success with no
  // object on disk.
  fs::remove(object);
  ASSERT_TRUE(put(chunk_));
  EXPECT_EQ(decompress(read(object)), chunk_);
  EXPECT_EQ(compressed_len(ref->hash), static_cast<int64_t>(fs::file_size(object)));
}

TEST_F(ObjectsTest, ATruncatedObjectIsReplacedWhole) {
  auto ref = put(chunk_);
  ASSERT_TRUE(ref);
  const fs::path object = object_path(*store_, ref->hash);
  const auto inode = platform::stat_path(object)->inode;
  // Half the file no longer has the length in compressed_len, and that mismatch is enough to have
  // the object replaced.
  fs::resize_file(object, fs::file_size(object) / 2);
  ASSERT_TRUE(put(chunk_));
  EXPECT_EQ(decompress(read(object)), chunk_);
  EXPECT_NE(platform::stat_path(object)->inode, inode);  // moved in from a temporary file
  EXPECT_EQ(compressed_len(ref->hash), static_cast<int64_t>(fs::file_size(object)));
  EXPECT_TRUE(temporary_files().empty());
}

TEST_F(ObjectsTest, ADamagedObjectOfTheRecordedSizeIsCaughtOnlyWhenTheRowDisagrees) {
  auto ref = put(chunk_);
  ASSERT_TRUE(ref);
  const fs::path object = object_path(*store_, ref->hash);
  auto bytes = read(object);
  // Flipping every bit of one byte guarantees a different value while the file size stays as
  // recorded.
  bytes[bytes.size() / 2] ^= 0xFF;
  {
    // The stream is a temporary that closes at the end of the statement, so the damaged bytes are
    // in the file before the next store looks at it.
    std::ofstream(object, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // Same size: the fast test trusts it (reads stay verified at restore time).
  ASSERT_TRUE(put(chunk_));
  EXPECT_EQ(read(object), bytes);
  // A row that no longer matches makes the next store check the file and replace it.
  inspect().exec("UPDATE chunks SET compressed_len = compressed_len + 1");
  ASSERT_TRUE(put(chunk_));
  EXPECT_EQ(decompress(read(object)), chunk_);
}

TEST_F(ObjectsTest, AnObjectWithoutRowIsVerifiedKeptAndRecorded) {
  // Left behind by a capture that rolled back.
  {
    auto connection = store_->lock();
    auto tx = sql::Transaction::begin(connection->db, "BEGIN IMMEDIATE");
    ASSERT_TRUE(put_chunk_object(*store_, *connection, chunk_, utc_now()));
    // Rolling back removes the row, but the object file is outside the database and stays.
    tx->rollback();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
  const fs::path object = object_path(*store_, blake3_hex(chunk_));
  const auto inode = platform::stat_path(object)->inode;
  // 1700000000 seconds after the epoch is 2023-11-14 22:13:20 UTC. The row must carry the time of
  // this store, not that of the rolled-back one.
  const UtcTime at = UtcTime{std::chrono::seconds{1700000000}};
  ASSERT_TRUE(put(chunk_, at));
  EXPECT_EQ(platform::stat_path(object)->inode, inode);
  EXPECT_EQ(text("SELECT created_at FROM chunks"), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(compressed_len(blake3_hex(chunk_)), static_cast<int64_t>(fs::file_size(object)));
}

TEST_F(ObjectsTest, AnObjectFromAnotherEncoderIsKeptWithItsOwnSize) {
  // A valid frame of the same content, compressed at another level.
  std::vector<uint8_t> frame(ZSTD_compressBound(chunk_.size()));
  // ZSTD_compress returns the number of bytes written, so this trims the buffer from its
  // worst-case bound to the actual frame.
  frame.resize(ZSTD_compress(frame.data(), frame.size(), chunk_.data(), chunk_.size(), 1));
  const fs::path object = object_path(*store_, blake3_hex(chunk_));
  fs::create_directories(object.parent_path());
  std::ofstream(object, std::ios::binary)
      .write(reinterpret_cast<const char*>(frame.data()),
             static_cast<std::streamsize>(frame.size()));
  ASSERT_TRUE(put(chunk_));
  EXPECT_EQ(read(object), frame);
  // The length comes from the file that was kept, not from what this store's own compression would
  // have produced.
  EXPECT_EQ(compressed_len(blake3_hex(chunk_)), static_cast<int64_t>(frame.size()));
}

#ifndef _WIN32
// Permission bits that refuse the owner are Linux's.
TEST_F(ObjectsTest, AStatRefusedForLackOfAccessEndsTheCall) {
  namespace pt = platform::testing;
  // Root is never refused access: the second store runs as an ordinary user,
  // the owner of the data root, in a child process with its own connection.
  auto ref = put(chunk_);
  ASSERT_TRUE(ref);
  const fs::path prefix = object_path(*store_, ref->hash).parent_path();
  ASSERT_TRUE(pt::give_to_unprivileged(dir_));
  // Without search permission on the folder, even its owner cannot stat the object inside. The
  // store must report that rather than take the object for missing.
  fs::permissions(prefix, fs::perms::none);
  auto seen = pt::run_unprivileged([&] {
    auto store = open_store(root_);
    if (!store) return "open store: " + store.error().chain();
    auto connection = (*store)->lock();
    auto tx = sql::Transaction::begin(connection->db, "BEGIN IMMEDIATE");
    if (!tx) return "begin: " + tx.error().chain();
    auto again = put_chunk_object(**store, *connection, chunk_, utc_now());
    // The child hands its outcome back as text, so a failure to open or begin shows up in the
    // comparison below instead of passing for the expected error.
    return again ? std::string("stored") : again.error().outermost();
  });
  // Access is given back before the skip or the check, so that the folder can be used and removed
  // again however the test ends.
  fs::permissions(prefix, fs::perms::owner_all);
  if (!seen) GTEST_SKIP() << seen.error().chain();
  EXPECT_EQ(*seen, "stat object " + object_path(*store_, ref->hash).string());
}
#endif

// Clears the file-operation hook when the test ends, whatever happens.
struct HookGuard {
  // The hook returns 0 to let an operation proceed or an errno value to make it fail. Tests
  // declare the guard after the locals their hook captures by reference, so the hook is cleared
  // before those are destroyed.
  explicit HookGuard(platform::FileOpHook hook) { platform::set_file_op_hook(std::move(hook)); }
  ~HookGuard() { platform::set_file_op_hook(nullptr); }
};

TEST_F(ObjectsTest, AnObjectInstalledByAnotherWriterMeanwhileIsKept) {
  const std::string hash = blake3_hex(chunk_);
  const fs::path object = object_path(*store_, hash);
  const std::vector<uint8_t> theirs = {1, 2, 3};
  HookGuard guard([&](platform::FileOp op, const fs::path& path) {
    // Acting at the install step places the other writer's file after the store has found no
    // object but before its own is moved in. The three bytes are not a zstd frame, so keeping them
    // with length 3 shows that the content was not checked.
    if (op == platform::FileOp::kInstall && path == object) {
      std::ofstream(object, std::ios::binary).write("\1\2\3", 3);
    }
    return 0;
  });
  auto ref = put(chunk_);
  ASSERT_TRUE(ref) << ref.error().chain();
  EXPECT_EQ(read(object), theirs);  // not replaced, not verified
  EXPECT_EQ(compressed_len(hash), 3);
  EXPECT_TRUE(temporary_files().empty());
}

TEST_F(ObjectsTest, AFailedInstallWithoutObjectReportsBothPaths) {
  const fs::path object = object_path(*store_, blake3_hex(chunk_));
  HookGuard guard([&](platform::FileOp op, const fs::path&) {
    // Here the install fails with nothing at the destination, so unlike in the previous test there
    // is no object to fall back on and the error must surface.
    return op == platform::FileOp::kInstall ? EXDEV : 0;
  });
  auto ref = put(chunk_);
  ASSERT_FALSE(ref);
  // Appended, not concatenated: GCC 12 at -O3 misreads `"." + name` as an overflow.
  std::string hidden_name = ".";
  hidden_name += path_bytes(object.filename());
  hidden_name += '.';
  const std::string temporary_start = path_bytes(object.parent_path() / hidden_name);
  // The temporary name continues with a part the test cannot predict, so only the start is
  // compared: the folder, then a dot, the object's file name and another dot. rfind with position
  // 0 matches only at the beginning.
  EXPECT_EQ(ref.error().outermost().rfind("install object " + temporary_start, 0), 0u)
      << ref.error().outermost();
  EXPECT_TRUE(ref.error().is_io(EXDEV));
  EXPECT_TRUE(temporary_files().empty());
  EXPECT_FALSE(fs::exists(object));
}

TEST_F(ObjectsTest, AFolderFlushFailureAfterTheMoveFailsTheStoreAndWritesNoRow) {
  const fs::path object = object_path(*store_, blake3_hex(chunk_));
  int syncs = 0;  // the temporary file's flush first, then its folder's
  HookGuard guard([&](platform::FileOp op, const fs::path&) {
    // The counter advances only on sync operations, because && stops at any other kind. Only the
    // second sync fails, so the repeated store below succeeds with the hook still in place.
    return op == platform::FileOp::kSync && ++syncs == 2 ? EIO : 0;
  });
  auto ref = put(chunk_);
  ASSERT_FALSE(ref);
  EXPECT_TRUE(ref.error().is_io(EIO));
  EXPECT_EQ(ref.error().outermost().rfind("install object ", 0), 0u) << ref.error().outermost();
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_TRUE(temporary_files().empty());
  // The complete object stays, without a row; the next store verifies and keeps it.
  EXPECT_TRUE(fs::exists(object));
  auto again = put(chunk_);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 1);
}

TEST_F(ObjectsTest, WriteAndSyncFailuresLeaveNoTemporaryFileAndNoObject) {
  for (const auto failing :
       {platform::FileOp::kWrite, platform::FileOp::kSync, platform::FileOp::kCreateExclusive}) {
    // A new guard in each round clears the previous hook first, so exactly one kind of operation
    // fails at a time.
    HookGuard guard(
        [&](platform::FileOp op, const fs::path&) { return op == failing ? ENOSPC : 0; });
    auto ref = put(chunk_);
    ASSERT_FALSE(ref);
    EXPECT_TRUE(ref.error().is_io(ENOSPC));
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_FALSE(fs::exists(object_path(*store_, blake3_hex(chunk_))));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
}

TEST_F(ObjectsTest, ReplaceFileAtomicallyNamesBothPathsOnFailure) {
  // The source was never created, so the rename fails with ENOENT. The message names the
  // destination first, then the source.
  auto result = replace_file_atomically(dir_ / "missing.tmp", dir_ / "dest");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().outermost(), "atomically replace " + (dir_ / "dest").string() +
                                            " with " + (dir_ / "missing.tmp").string());
  EXPECT_TRUE(result.error().is_io(ENOENT));
}

}  // namespace
}  // namespace tidewell::storage::testing
