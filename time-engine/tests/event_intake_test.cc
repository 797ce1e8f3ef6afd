/*
 * Checks how file-watch events turn into entries of a worker state's work map, and which paths are
 * kept out of it. An event goes in through ingest_watch_event, its paths are judged against the
 * roots and the ignore policy, and what is admitted is read back from state_.work_map, keyed by
 * path. The two halves of a rename take a detour: the old name waits in state_.pending_renames
 * until a new name claims it or its 500ms window has passed. Instants are passed in as plain
 * durations, so the tests don't sleep, and within a test they must not run backwards. The free
 * tests at the end call the path predicates directly, with roots they have normalized themselves.
 */
#include "event_intake.h"

#include <gtest/gtest.h>

#include <chrono>

#include "file_support.h"
#include "tidewell/engine/path_matching.h"
#include "work_map_entries.h"

namespace tidewell::engine {
namespace {

using namespace std::chrono_literals;
using platform::WatchEvent;
using platform::WatchEventKind;
using testing_support::TempFolder;

using Changes = std::vector<Change>;
using testing_support::Entries;

// Leaving out the tracker gives an untracked event, which pairing treats differently from one that
// carries a number.
WatchEvent event(WatchEventKind kind, std::vector<fs::path> paths,
                 std::optional<uint64_t> tracker = std::nullopt) {
  WatchEvent e;
  e.kind = kind;
  e.paths = std::move(paths);
  e.tracker = tracker;
  return e;
}

// This step looks at a single event, so kRenameFrom and kRenameTo give nothing here; their pairing
// needs the state that ingest_watch_event keeps. A kRenameBoth uses its first two paths and
// ignores a third, falls back to a modification when it has one path, and gives nothing when it
// has none.
TEST(ChangesFromEventTest, EveryKind) {
  using K = WatchEventKind;
  const struct {
    K kind;
    std::vector<fs::path> paths;
    Changes expected;
  } cases[] = {
      {K::kCreated, {"/r/a", "/r/b"}, {Change::created("/r/a"), Change::created("/r/b")}},
      {K::kRemoved, {"/r/a"}, {Change::removed("/r/a")}},
      {K::kModified, {"/r/a", "/r/b"}, {Change::modified("/r/a"), Change::modified("/r/b")}},
      {K::kRenameAny, {"/r/a"}, {Change::modified("/r/a")}},
      {K::kRenameBoth, {"/r/a", "/r/b", "/r/c"}, {Change::renamed("/r/a", "/r/b")}},
      {K::kRenameBoth, {"/r/a"}, {Change::modified("/r/a")}},
      {K::kRenameBoth, {}, {}},
      {K::kAccess, {"/r/a"}, {}},
      {K::kOther, {"/r/a"}, {}},
      {K::kRenameFrom, {"/r/a"}, {}},
      {K::kRenameTo, {"/r/a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(changes_from_event(event(c.kind, c.paths)), c.expected);
  }
}

TEST(ChangeBuildersTest, OnePerPathInOrder) {
  // The paths are out of alphabetical order on purpose: a builder that sorted them would fail.
  const std::vector<fs::path> paths{"/r/b", "/r/a"};
  EXPECT_EQ(created_changes(paths), (Changes{Change::created("/r/b"), Change::created("/r/a")}));
  EXPECT_EQ(modified_changes(paths), (Changes{Change::modified("/r/b"), Change::modified("/r/a")}));
  EXPECT_EQ(removed_changes(paths), (Changes{Change::removed("/r/b"), Change::removed("/r/a")}));
  EXPECT_TRUE(created_changes({}).empty());
}

// A worker state over a real protected root R (with an excluded folder
// R/excluded, and on Linux R/alias, a link to R/node_modules) and a folder O
// outside every root.
class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    fs::create_directories(outside());
    fs::create_directories(in("node_modules"));
#ifndef _WIN32
    fs::create_symlink(in("node_modules"), in("alias"));
#endif
    IgnorePolicy policy = default_ignore_policy();
    // R/excluded is named in the policy but not created, so its exclusion goes by the path and not
    // by what is on disk.
    add_excluded_prefix(policy, root() / "excluded");
    state_ = make_worker_state(EngineOptions{}, std::move(policy), {root()}, nullptr);
  }

  fs::path root() const { return tmp_ / "R"; }
  fs::path outside() const { return tmp_ / "O"; }
  fs::path in(const char* name) const { return root() / name; }

  Entries entries() const { return testing_support::entries_of(state_.work_map); }

  // Declared before state_, so it is destroyed after it, and root() and in() can be used while
  // SetUp builds the state.
  TempFolder tmp_;
  WorkerState state_;
};

// The modification at 100ms meets the creation of a.txt from 0ms in the same entry: the entry
// stays a creation, since the file is still new to the engine. The access to d.txt leaves no
// entry.
TEST_F(IntakeTest, CreateModifyAndRemoveAreAdmittedAtOnce) {
  ingest_watch_event(state_, event(WatchEventKind::kCreated, {in("a.txt")}), 0ms);
  ingest_watch_event(state_, event(WatchEventKind::kModified, {in("a.txt"), in("b.txt")}), 100ms);
  ingest_watch_event(state_, event(WatchEventKind::kRemoved, {in("c.txt")}), 200ms);
  ingest_watch_event(state_, event(WatchEventKind::kAccess, {in("d.txt")}), 300ms);
  EXPECT_EQ(entries(), (Entries{{in("a.txt"), Change::created(in("a.txt"))},
                                {in("b.txt"), Change::modified(in("b.txt"))},
                                {in("c.txt"), Change::removed(in("c.txt"))}}));
  // The merged entry takes the later event's instant, 100ms rather than 0ms.
  EXPECT_EQ(state_.work_map.at(in("a.txt")).stamp, 100ms);
}

TEST_F(IntakeTest, RenameHalves200msApartBecomeOneRename) {
  ingest_watch_event(state_, event(WatchEventKind::kRenameFrom, {in("old.txt")}), 1s);
  // An old name alone is not yet a change: it may turn out to be a removal or one side of a
  // rename, so nothing is admitted until that is known.
  EXPECT_TRUE(state_.work_map.empty());
  ingest_watch_event(state_, event(WatchEventKind::kRenameTo, {in("new.txt")}), 1s + 200ms);
  EXPECT_EQ(entries(), (Entries{{in("new.txt"), Change::renamed(in("old.txt"), in("new.txt"))}}));
}

// The window includes its end: 1500ms - 1000ms is exactly 500ms and still pairs, while the next
// tests show that 501ms does not.
TEST_F(IntakeTest, RenameHalvesExactly500msApartStillPair) {
  ingest_watch_event(state_, event(WatchEventKind::kRenameFrom, {in("old.txt")}), 1s);
  ingest_watch_event(state_, event(WatchEventKind::kRenameTo, {in("new.txt")}), 1s + 500ms);
  EXPECT_EQ(entries(), (Entries{{in("new.txt"), Change::renamed(in("old.txt"), in("new.txt"))}}));
}

TEST_F(IntakeTest, RenameHalves501msApartAreARemovalThenACreation) {
  ingest_watch_event(state_, event(WatchEventKind::kRenameFrom, {in("old.txt")}), 1s);
  // An unrelated event after the window expires the old name first.
  ingest_watch_event(state_, event(WatchEventKind::kAccess, {in("x")}), 1s + 501ms);
  EXPECT_EQ(entries(), (Entries{{in("old.txt"), Change::removed(in("old.txt"))}}));
  // The removal is stamped with the instant at which the half was given up, 1501ms, and not with
  // the 1000ms at which the old name was reported.
  EXPECT_EQ(state_.work_map.at(in("old.txt")).stamp, 1s + 501ms);
  ingest_watch_event(state_, event(WatchEventKind::kRenameTo, {in("new.txt")}), 1s + 501ms);
  EXPECT_EQ(entries(), (Entries{{in("new.txt"), Change::created(in("new.txt"))},
                                {in("old.txt"), Change::removed(in("old.txt"))}}));
}

// Here the late new name itself has to expire the old one. If pairing were tried before the window
// is checked, the two would wrongly become one rename.
TEST_F(IntakeTest, RenameHalves501msApartWithoutAnEventInBetween) {
  ingest_watch_event(state_, event(WatchEventKind::kRenameFrom, {in("old.txt")}), 1s);
  ingest_watch_event(state_, event(WatchEventKind::kRenameTo, {in("new.txt")}), 1s + 501ms);
  EXPECT_EQ(entries(), (Entries{{in("new.txt"), Change::created(in("new.txt"))},
                                {in("old.txt"), Change::removed(in("old.txt"))}}));
}

// A tracker on one side only is a mismatch, even 100ms apart and with no other candidate. The new
// name is admitted at once as a creation, and the old name keeps waiting.
TEST_F(IntakeTest, TrackedNewNameDoesNotPairWithAnUntrackedOldName) {
  ingest_watch_event(state_, event(WatchEventKind::kRenameFrom, {in("old.txt")}), 0ms);
  ingest_watch_event(state_, event(WatchEventKind::kRenameTo, {in("new.txt")}, 42), 100ms);
  EXPECT_EQ(entries(), (Entries{{in("new.txt"), Change::created(in("new.txt"))}}));
  // The old name came at 0ms, so at 601ms its 500ms are over and it settles as a removal.
  EXPECT_EQ(take_settled_changes(state_.pending_renames, 601ms, false),
            Changes{Change::removed(in("old.txt"))});
}

// Two old names arrive with tracker 5. The second takes the first one's place as the partner for
// the new name, but the first must not be lost: its file is gone from that name, and the history
// has to learn of it.
TEST_F(IntakeTest, DisplacedHalfLaterBecomesARemoval) {
  ingest_watch_event(state_, event(WatchEventKind::kRenameFrom, {in("first.txt")}, 5), 0ms);
  ingest_watch_event(state_, event(WatchEventKind::kRenameFrom, {in("second.txt")}, 5), 50ms);
  ingest_watch_event(state_, event(WatchEventKind::kRenameTo, {in("target.txt")}, 5), 100ms);
  EXPECT_EQ(entries(),
            (Entries{{in("target.txt"), Change::renamed(in("second.txt"), in("target.txt"))}}));
  // An event without paths serves as a mere tick of the clock: 501ms is just past the window of
  // first.txt, which began at 0ms.
  ingest_watch_event(state_, event(WatchEventKind::kOther, {}), 501ms);
  EXPECT_EQ(entries(),
            (Entries{{in("first.txt"), Change::removed(in("first.txt"))},
                     {in("target.txt"), Change::renamed(in("second.txt"), in("target.txt"))}}));
}

// A rename is admitted as what the protected side sees of it: a rename when both sides are
// protected, a removal when only the old name is, a creation when only the new one is, and nothing
// when neither is. The a.tmp row is the pattern of a program that saves through a temporary file;
// the ignored old name must not keep the document out.
TEST_F(IntakeTest, RenameAdmissionFollowsWhichSidesAreProtected) {
  const struct {
    fs::path from;
    fs::path to;
    Entries expected;
  } cases[] = {
      {in("a.txt"), in("b.txt"), {{in("b.txt"), Change::renamed(in("a.txt"), in("b.txt"))}}},
      {in("a.txt"), in("excluded/b.txt"), {{in("a.txt"), Change::removed(in("a.txt"))}}},
      {outside() / "a.txt", in("b.txt"), {{in("b.txt"), Change::created(in("b.txt"))}}},
      {in("a.tmp"), in("a.docx"), {{in("a.docx"), Change::created(in("a.docx"))}}},
      {outside() / "a.txt", in("excluded/b.txt"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.string() + " -> " + c.to.string());
    // The rows share one state, so an entry left by one row would show up in the next row's
    // result.
    state_.work_map.clear();
    ingest_watch_event(state_, event(WatchEventKind::kRenameBoth, {c.from, c.to}), 0ms);
    EXPECT_EQ(entries(), c.expected);
  }
}

// The counter cleared is that of the path the change is filed under. For the rename that is b.txt,
// the new name, so the count of 1 for a.txt stays. The path outside the root loses its count of 3
// although its change is dropped, so a dropped path leaves no stale counter behind.
TEST_F(IntakeTest, AdmissionClearsTheAttemptCounterEvenWhenTheChangeIsDropped) {
  state_.attempt_counters[outside() / "x.txt"] = 3;
  state_.attempt_counters[in("b.txt")] = 2;
  state_.attempt_counters[in("a.txt")] = 1;
  admit_change(state_, Change::modified(outside() / "x.txt"), 0ms);
  admit_change(state_, Change::renamed(in("a.txt"), in("b.txt")), 0ms);
  EXPECT_EQ(state_.attempt_counters, (AttemptCounters{{in("a.txt"), 1}}));
  EXPECT_EQ(entries(), (Entries{{in("b.txt"), Change::renamed(in("a.txt"), in("b.txt"))}}));
}

// The files named here don't exist, so the verdict can't depend on finding them. In
// alias/gone/x.js even the folder is missing: the link that does exist has to be followed and the
// rest of the path kept as it is.
TEST_F(IntakeTest, ProtectionOfPathsUnderTheRoot) {
  const struct {
    fs::path path;
    bool unprotected;
  } cases[] = {
      {in("a.txt"), false},
      {in("deep/er/a.txt"), false},
      {root(), false},
      {in(".cache/a.txt"), true},     // a dot folder inside the root
      {in("build.tmp/a.txt"), true},  // a folder with an ignored extension
      {in(".github/ci.yml"), true},
      {in("node_modules/x/a.js"), true},
      {in("excluded/a.txt"), true},
      {in("a.part"), true},
      {outside() / "a.txt", true},
      {tmp_ / "Rx" / "a.txt", true},  // a sibling whose name only starts like the root
#ifndef _WIN32
      // Through a link the path names no ignored folder, its matching form does.
      {in("alias/x.js"), true},
      {in("alias/gone/x.js"), true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_unprotected(state_, c.path), c.unprotected);
  }
}

// The walk over a path's parent folders stops at the root, so .config above the root doesn't count
// against its files, while .sub below it does.
TEST(ProtectionTest, RootBelowADotFolderProtectsItsFiles) {
  TempFolder tmp;
  const fs::path root = tmp / ".config" / "proj";
  fs::create_directories(root);
  const IgnorePolicy policy = default_ignore_policy();
  // The roots are handed over in matching form, whereas the paths under test are given as spelled.
  const std::vector<fs::path> roots{normalize_path_for_matching(root)};
  EXPECT_FALSE(is_unprotected(policy, roots, root / "f.txt"));
  EXPECT_FALSE(is_unprotected(policy, roots, root / "sub" / "f.txt"));
  EXPECT_FALSE(is_unprotected(policy, roots, root));
  EXPECT_TRUE(is_unprotected(policy, roots, root / ".sub" / "f.txt"));
}

// With nested roots, .hidden lies above the inner root and below the outer one. A file in the
// inner root is judged from there and is protected; a file in .hidden/other has only the outer
// root, so .hidden is on its walk and rules it out.
TEST(ProtectionTest, TheDeepestRootBoundsTheAncestorWalk) {
  TempFolder tmp;
  const fs::path outer = tmp / "outer";
  const fs::path inner = outer / ".hidden" / "inner";
  fs::create_directories(inner);
  const IgnorePolicy policy = default_ignore_policy();
  const std::vector<fs::path> roots{normalize_path_for_matching(outer),
                                    normalize_path_for_matching(inner)};
  EXPECT_FALSE(is_unprotected(policy, roots, inner / "f.txt"));
  EXPECT_TRUE(is_unprotected(policy, roots, outer / ".hidden" / "other" / "f.txt"));
  // The result is an index into the list of roots. The paths are built from the roots' own
  // matching forms because this function is given no policy to normalize by.
  EXPECT_EQ(deepest_containing_root(roots, roots[1] / "f.txt"), 1u);
  EXPECT_EQ(deepest_containing_root(roots, roots[0] / "f.txt"), 0u);
  // The temporary folder contains both roots but lies in neither.
  EXPECT_EQ(deepest_containing_root(roots, tmp.path()), std::nullopt);
  // On a tie the later root wins.
  const std::vector<fs::path> twice{roots[0], roots[0]};
  EXPECT_EQ(deepest_containing_root(twice, roots[0] / "f.txt"), 1u);
}

TEST(ProtectionTest, FoldedMatchingFormsCompareInAnyCase) {
  TempFolder tmp;
  fs::create_directories(tmp / "Root");
  IgnorePolicy policy = default_ignore_policy();
  // The policy's flag and the form of the roots must agree, so the test changes both together; a
  // folded path compared with unfolded roots could miss its own root.
  policy.fold_case = true;
  const std::vector<fs::path> folded{normalize_path_for_matching(tmp / "Root", true)};
  EXPECT_FALSE(is_unprotected(policy, folded, tmp / "ROOT" / "a.txt"));
  policy.fold_case = false;
  const std::vector<fs::path> exact{normalize_path_for_matching(tmp / "Root", false)};
#ifdef _WIN32
  // The file system ignores case: an existing folder, however spelled, is
  // matched by its own name even without folding.
  EXPECT_FALSE(is_unprotected(policy, exact, tmp / "ROOT" / "a.txt"));
#else
  EXPECT_TRUE(is_unprotected(policy, exact, tmp / "ROOT" / "a.txt"));
#endif
  EXPECT_FALSE(is_unprotected(policy, exact, tmp / "Root" / "a.txt"));
}

// What counts is whether the root is there, not the file: gone.txt doesn't exist, yet its root
// does, so the answer is yes. With no roots at all the answer is yes too, but with roots given, a
// path under none of them gets no.
TEST(WatchRootAvailableTest, ReadsTheDeepestContainingRoot) {
  TempFolder tmp;
  fs::create_directories(tmp / "A");
  fs::create_directories(tmp / "B");
  const std::vector<fs::path> roots{normalize_path_for_matching(tmp / "A"),
                                    normalize_path_for_matching(tmp / "B")};
  EXPECT_TRUE(watch_root_available(std::vector<fs::path>{}, "/anything"));
  EXPECT_TRUE(watch_root_available(roots, tmp / "A" / "gone.txt"));
  EXPECT_FALSE(watch_root_available(roots, tmp / "C" / "f.txt"));
  // The roots were normalized while B still existed, and the list stays as it was; the lookup has
  // to notice the loss on disk, and for B alone.
  fs::remove(tmp / "B");
  EXPECT_FALSE(watch_root_available(roots, tmp / "B" / "f.txt"));
  EXPECT_TRUE(watch_root_available(roots, tmp / "A" / "f.txt"));
}

}  // namespace
}  // namespace tidewell::engine
