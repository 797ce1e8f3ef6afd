#include "tidewell/engine/ignore_policy.h"

#include <gtest/gtest.h>

#include "file_support.h"
#include "tidewell/common/path_bytes.h"

namespace tidewell::engine {
namespace {

using testing_support::TempFolder;

struct Case {
  // A literal is the path's bytes (UTF-8 text, or on Linux any bytes).
  Case(const char* bytes, bool expected) : path(path_from_bytes(bytes)), ignored(expected) {}
  Case(fs::path p, bool expected) : path(std::move(p)), ignored(expected) {}
  fs::path path;
  bool ignored;
};

void expect_cases(const IgnorePolicy& policy, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_ignored(policy, c.path), c.ignored);
  }
}

TEST(IgnorePolicyTest, DefaultSets) {
  const IgnorePolicy policy = default_ignore_policy();
  EXPECT_TRUE(policy.excluded_prefixes.empty());
  EXPECT_EQ(policy.ignored_names.size(), 9u);
  EXPECT_EQ(policy.ignored_extensions.size(), 6u);
  EXPECT_EQ(policy.fold_case, platform::paths_fold_case());
}

TEST(IgnorePolicyTest, NamesDotNamesAndExtensions) {
  expect_cases(default_ignore_policy(),
               {
                   {"/w/Node_Modules/lib/x.js", true},
                   {"/d/Docs/target/plan.docx", true},
                   {"/d/Docs/TARGET", true},
                   {"/w/.gitignore", true},
                   {"/w/.github/ci.yml", false},  // folders are the walkers' and admission's job
                   {"/w/.Git/config", true},
                   {"/w/Report.TMP", true},
                   {"/w/movie.mkv.part", true},
                   {"/w/a.CrDownload", true},
                   {"/w/a.download", true},
                   {"/w/.x.swp", true},
                   {"/w/b.Swx", true},
                   {"/w/template.tmpl", false},
                   {"/w/.tmp", true},  // dot name; it has no extension
                   {"/w/Thumbs.db", true},
                   {"/w/thumbs.db.txt", false},
                   {"/w/.DS_Store", true},
                   {"/w/$Recycle.Bin/x", true},
                   {"/w/System Volume Information/x", true},
                   {"/target/w/x.txt", true},  // a root below "target" is ignored whole
                   {"/w/targets/x.txt", false},
                   {"/w/x.", false},
                   {"/w/notes", false},
                   {"/w/.", false},  // "." is no name: the last name is "w"
                   {"/w/a/..", false},
                   {"relative/.hidden", true},
#ifndef _WIN32
                   // Names that are not text: Linux's own.
                   {"/w/.\xFF", false},    // a dot name must be text to count as one
                   {"/w/a.\xFF", false},   // an extension that is no text matches nothing
                   {"/w/\xFF.tmp", true},  // the extension alone needs to be text
#endif
               });
}

TEST(IgnorePolicyTest, UnicodeLowerCasingOfNamesAndExtensions) {
  IgnorePolicy policy = default_ignore_policy();
  policy.ignored_names.insert("\u00E4rger");                // ärger
  policy.ignored_names.insert("\u03BF\u03B4\u03BF\u03C2");  // οδος, final sigma
  policy.ignored_extensions.insert("b\u00E4k");             // bäk
  policy.ignored_extensions.insert("\u03B1\u03C2");         // ας
  expect_cases(policy, {
                           {"/w/\u00C4RGER/x.txt", true},
                           {"/w/\u00C4rger", true},
                           {"/w/ARGER/x.txt", false},
                           {"/w/\u039F\u0394\u039F\u03A3/x.txt", true},  // ΟΔΟΣ
                           {"/w/x.B\u00C4K", true},
                           {"/w/x.BAK", false},
                           {"/w/x.\u0391\u03A3", true},  // .ΑΣ -> ας
                       });

  IgnorePolicy medial_sigma = default_ignore_policy();
  medial_sigma.ignored_names.insert("\u03BF\u03B4\u03BF\u03C3");  // οδοσ, medial sigma
  EXPECT_FALSE(is_ignored(medial_sigma, path_from_bytes("/w/\u039F\u0394\u039F\u03A3/x.txt")));
}

class ExclusionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "Work" / "Out");
    fs::create_directories(tmp_ / "Work" / "Outbox");
#ifndef _WIN32
    fs::create_symlink(tmp_ / "Work", tmp_ / "WorkLink");
#endif
  }
  TempFolder tmp_;
};

TEST_F(ExclusionTest, ComparedComponentByComponent) {
  IgnorePolicy policy = default_ignore_policy();
  policy.fold_case = false;
  add_excluded_prefix(policy, tmp_ / "Work" / "Out");
  ASSERT_EQ(policy.excluded_prefixes.size(), 1u);
  EXPECT_EQ(policy.excluded_prefixes[0], tmp_ / "Work" / "Out");

  expect_cases(policy, {
                           {tmp_ / "Work" / "Out" / "a.txt", true},
                           {tmp_ / "Work" / "Out", true},
                           {tmp_ / "Work" / "Out" / "", true},
                           {tmp_ / "Work" / "Out" / "deleted" / "gone.txt", true},  // missing tail
#ifndef _WIN32
                           {tmp_ / "WorkLink" / "Out" / "a.txt", true},  // through a link
#endif
                           {tmp_ / "Work" / "Outbox" / "a.txt", false},
                           {tmp_ / "Work" / "Outx", false},
                           {tmp_ / "Work" / "a.txt", false},
#ifdef _WIN32
                           // Even unfolded, a folder that exists is matched by the file
                           // system's own name of it, which ignores case.
                           {tmp_ / "Work" / "OUT" / "a.txt", true},
                           {tmp_ / "work" / "out" / "a.txt", true},
                           {tmp_ / "Work" / "OUTX" / "a.txt", false},
#else
                           // Exact names on this platform: a folder that differs in case is
                           // another folder.
                           {tmp_ / "Work" / "OUT" / "a.txt", false},
                           {tmp_ / "work" / "out" / "a.txt", false},
#endif
                       });
}

TEST_F(ExclusionTest, FoldedPolicyMatchesInAnyCase) {
  IgnorePolicy policy = default_ignore_policy();
  policy.fold_case = true;
  add_excluded_prefix(policy, tmp_ / "Work" / "Out" / "");
  expect_cases(policy, {
                           {tmp_ / "Work" / "Out" / "a.txt", true},
                           {tmp_ / "Work" / "OUT" / "a.txt", true},
                           {tmp_ / "Work" / "Outbox" / "a.txt", false},
                       });
}

TEST(ExclusionPrefixTest, PrefixMustNotHideASiblingWithALongerName) {
  IgnorePolicy policy = default_ignore_policy();
  add_excluded_prefix(policy, "/tidewell-missing-root/a/b");
  expect_cases(policy, {
                           {"/tidewell-missing-root/a/b", true},
                           {"/tidewell-missing-root/a/b/c.txt", true},
                           {"/tidewell-missing-root/a/bc", false},
                           {"/tidewell-missing-root/a/bc/c.txt", false},
                           {"/tidewell-missing-root/a", false},
                       });
}

TEST(ExclusionPrefixTest, AnEmptyExclusionHidesNothing) {
  IgnorePolicy policy = default_ignore_policy();
  add_excluded_prefix(policy, "");
  EXPECT_FALSE(is_ignored(policy, "/w/a.txt"));
  EXPECT_FALSE(is_ignored(policy, "w/a.txt"));
}

}  // namespace
}  // namespace tidewell::engine
