/*
 * Pins how errors gather context and travel through the result macros. The first tests build
 * errors directly and compare the outermost text, the joined chain and the root's kind and code.
 * The later ones send failures through small halving functions, whose odd inputs fail at a known
 * step, and count how often context text is built.
 */
#include "tidewell/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tidewell/common/result.h"

namespace tidewell {
namespace {

TEST(ErrorTest, ChainJoinsContextsOutermostFirstAndKeepsRootInspectable) {
  // context() wraps from the inside out, so the last one added is the outermost.
  Error e = Error::io(ENOSPC).context("write object").context("stream chunk /a");
  EXPECT_EQ(e.outermost(), "stream chunk /a");
  // rfind from position 0 is a prefix test; the system's own wording after the prefix is left
  // open.
  EXPECT_EQ(e.chain().rfind("stream chunk /a: write object: ", 0), 0u) << e.chain();
  EXPECT_EQ(e.kind(), ErrorKind::kIo);
  EXPECT_TRUE(e.is_io(ENOSPC));
  EXPECT_FALSE(e.is_io(ENOENT));
  EXPECT_TRUE(e.has_message("write object"));
  // Two contexts and the root message.
  EXPECT_EQ(e.messages().size(), 3u);
}

// Where a system error happened shows in the chain for standard error and the
// stored texts, never in place of the text the page shows.
TEST(ErrorTest, ThePlaceOfASystemErrorShowsInTheChainOnly) {
  struct Case {
    const char* name;
    Error error;
    std::string outermost;
    std::string chain;
  };
  // The expected texts are the C library's wording and Linux error numbers, so they hold only
  // where both match.
  const Case cases[] = {
      {"bare", Error::io(ENOENT).at("open", "/a/b"), "No such file or directory (os error 2)",
       "open /a/b: No such file or directory (os error 2)"},
      {"under contexts", Error::io(EACCES).at("create", "/x").context("write settings"),
       "write settings", "write settings: create /x: Permission denied (os error 13)"},
      {"with a detail", Error::io(EXDEV).at("move", "/a", " to /b"),
       "Invalid cross-device link (os error 18)",
       "move /a to /b: Invalid cross-device link (os error 18)"},
      {"under a context that names the path already",
       Error::io(ENOENT).at("open", "/objects/ab.zst").context("read object /objects/ab.zst"),
       "read object /objects/ab.zst",
       "read object /objects/ab.zst: No such file or directory (os error 2)"},
      {"without a place", Error::io(EIO).context("read"), "read",
       "read: Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.outermost(), c.outermost);
    EXPECT_EQ(c.error.chain(), c.chain);
    EXPECT_EQ(c.error.kind(), ErrorKind::kIo);
  }
  const Error placed = Error::io(ENOENT).at("open", "/a/b");
  EXPECT_TRUE(placed.is_io(ENOENT));
  EXPECT_EQ(placed.place(), "open /a/b");
  // The place is kept apart from the messages, so neither has_message nor messages() reports it.
  EXPECT_FALSE(placed.has_message("open /a/b"));
  EXPECT_EQ(placed.messages(),
            (std::vector<std::string>{"No such file or directory (os error 2)"}));
}

TEST(ErrorTest, PlainMessageIsItsOwnOutermost) {
  Error e = Error::message("path does not exist: /x");
  EXPECT_EQ(e.outermost(), "path does not exist: /x");
  EXPECT_EQ(e.chain(), "path does not exist: /x");
  EXPECT_EQ(e.kind(), ErrorKind::kMessage);
  // Only an error made from a system code carries one.
  EXPECT_FALSE(e.io_code());
}

// Fails on odd input with the value in the text, so a test can tell which step failed.
Result<int> half(int v) {
  if (v % 2 != 0) return fail_message("odd: " + std::to_string(v));
  return v / 2;
}

// Two steps that can each fail: 8 goes 4, then 2, while 6 goes 3 and fails in the second.
Result<int> quarter(int v) {
  TW_ASSIGN_OR_RETURN(const int h, half(v));
  TW_ASSIGN_OR_RETURN(const int q, half(h));
  return q;
}

TEST(ErrorTest, MacrosPropagateTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r);
  // The text names 3, not 6: the error of the second step arrives unchanged.
  EXPECT_EQ(r.error().outermost(), "odd: 3");
}

// Counts how often a context text is built, so the tests can tell that success
// never builds one.
struct TextCounter {
  int built = 0;
  std::string operator()(const std::string& text) {
    ++built;
    return text;
  }
};

// Drops the value to give a Status, which the macro for calls without a result needs.
Status half_status(int v) {
  TW_ASSIGN_OR_RETURN(const int h, half(v));
  (void)h;
  return {};
}

// texts is taken by reference so that the caller sees the count. The calls to it stand as macro
// arguments; an ordinary function call would evaluate them on success too.
Result<int> quarter_with_context(int v, TextCounter& texts) {
  TW_ASSIGN_OR_RETURN_CTX(const int h, half(v), texts("halve " + std::to_string(v)));
  TW_RETURN_IF_ERROR_CTX(half_status(h), texts("halve again " + std::to_string(h)));
  return h / 2;
}

TEST(ErrorContextTest, TheMacrosAddTheirTextOnlyOnTheErrorPath) {
  // One row for each way through: 8 passes both steps, 6 fails in the second as half of it is 3,
  // and 5 fails in the first. A failure builds one text, never both.
  const struct {
    int value;
    bool ok;
    std::string chain;
    int built;
  } cases[] = {
      {8, true, "", 0},
      {6, false, "halve again 3: odd: 3", 1},
      {5, false, "halve 5: odd: 5", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TextCounter texts;
    auto r = quarter_with_context(c.value, texts);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().chain(), c.chain);
    }
    EXPECT_EQ(texts.built, c.built);
  }
}

// with_context is a function, so it takes a callable and runs it only on failure.
TEST(ErrorContextTest, WithContextKeepsTheRootAndItsCondition) {
  TextCounter texts;
  Result<int> fine = with_context(Result<int>(4), [&] { return texts("never"); });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, 4);
  // The callable was never run for the successful result.
  EXPECT_EQ(texts.built, 0);

  Status io = with_context(Status(fail(Error::io(ENOSPC))), [&] { return texts("write /a"); });
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().outermost(), "write /a");
  // The system code can still be tested through the added context.
  EXPECT_TRUE(io.error().is_io(ENOSPC));

  Status refused = with_context(Status(fail_condition(Condition::kRenameTargetTracked,
                                                      "rename target is already tracked: /b")),
                                [] { return "apply rename"; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "apply rename: rename target is already tracked: /b");
  // The condition survives the wrapping, so callers can branch on it without comparing texts.
  EXPECT_EQ(refused.error().condition(), Condition::kRenameTargetTracked);
  EXPECT_EQ(refused.error().kind(), ErrorKind::kMessage);
}

// System, SQLite and plain message errors report kNone; a condition has to be given explicitly.
TEST(ErrorContextTest, OnlyConditionsOfOurOwnCarryOne) {
  EXPECT_EQ(Error::message("odd").condition(), Condition::kNone);
  EXPECT_EQ(Error::io(EISDIR).condition(), Condition::kNone);
  EXPECT_EQ(Error::sqlite(5, "database is locked").condition(), Condition::kNone);
  EXPECT_EQ(Error::condition(Condition::kPathMissing, "path does not exist: /x").outermost(),
            "path does not exist: /x");
}

}  // namespace
}  // namespace tidewell
