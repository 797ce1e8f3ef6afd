#include "tidewell/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tidewell/common/result.h"

namespace tidewell {
namespace {

TEST(ErrorTest, ChainJoinsContextsOutermostFirstAndKeepsRootInspectable) {
  Error e = Error::io(ENOSPC).context("write object").context("stream chunk /a");
  EXPECT_EQ(e.outermost(), "stream chunk /a");
  EXPECT_EQ(e.chain().rfind("stream chunk /a: write object: ", 0), 0u) << e.chain();
  EXPECT_EQ(e.kind(), ErrorKind::kIo);
  EXPECT_TRUE(e.is_io(ENOSPC));
  EXPECT_FALSE(e.is_io(ENOENT));
  EXPECT_TRUE(e.has_message("write object"));
  EXPECT_EQ(e.messages().size(), 3u);
}

TEST(ErrorTest, PlainMessageIsItsOwnOutermost) {
  Error e = Error::message("path does not exist: /x");
  EXPECT_EQ(e.outermost(), "path does not exist: /x");
  EXPECT_EQ(e.chain(), "path does not exist: /x");
  EXPECT_EQ(e.kind(), ErrorKind::kMessage);
  EXPECT_FALSE(e.io_code());
}

Result<int> half(int v) {
  if (v % 2 != 0) return fail_message("odd: " + std::to_string(v));
  return v / 2;
}

Result<int> quarter(int v) {
  TW_ASSIGN_OR_RETURN(const int h, half(v));
  TW_ASSIGN_OR_RETURN(const int q, half(h));
  return q;
}

TEST(ErrorTest, MacrosPropagateTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "odd: 3");
}

}  // namespace
}  // namespace tidewell
