// The per-folder verdicts of the file lists against the whole-path verdict
// they stand in for, over paths that split plainly and paths that do not.
#include "protection_verdicts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tidewell/service/file_lists.h"

namespace tidewell::service::testing {
namespace {

namespace fs = std::filesystem;

// One configuration to judge paths under; the name only labels the trace of a failure.
struct Settings {
  const char* name;
  AppSettings settings;
  fs::path data_root;
};

// Each later case starts as a copy of plain, so whatever it does not assign keeps plain's value;
// changing plain changes the others too.
std::vector<Settings> settings_cases() {
  AppSettings plain;
  plain.onboarding_complete = true;
  plain.protected_roots = {"/home/user/docs", "/elsewhere"};
  plain.exclusions = {"/home/user/docs/private", "/home/user/docs/one-file.txt"};
  // Rules nested in turn: the root /home/user holds the exclusion docs, which holds the root
  // docs/inner, which holds the data root.
  AppSettings nested = plain;
  nested.protected_roots = {"/home/user", "/home/user/docs/inner"};
  nested.exclusions = {"/home/user/docs"};
  // The root "/" takes in every absolute path, and the separators at the end of a root and of an
  // exclusion must not alter what they match.
  AppSettings trailing = plain;
  trailing.protected_roots = {"/home/user/docs/", "/"};
  trailing.exclusions = {"/home/user/docs/node_modules/keep", "/home/user/x/"};
  // Keeps plain's roots and exclusions, with only the onboarding flag turned off.
  AppSettings unfinished = plain;
  unfinished.onboarding_complete = false;
  return {
      {"plain", plain, "/home/user/.local/share/app/time-engine"},
      {"nested roots, data root in a root", nested, "/home/user/docs/inner/store"},
      {"trailing separators, the whole disk", trailing, "/home/user/docs/.store"},
      {"onboarding unfinished", unfinished, "/data"},
  };
}

// No expected verdicts are listed, so a path can be added without working out its answer. Many are
// near misses: docs2 and privateer.txt merely begin like a configured path, and Docs differs only
// in case. Others have doubled separators, dot components or no folder at all, where splitting off
// the file name is least plain.
const char* const kPaths[] = {
    "/home/user/docs/notes.txt",
    "/home/user/docs/deep/er/notes.txt",
    "/home/user/docs",
    "/home/user/docs/",
    "/home/user/docs//double/notes.txt",
    "/home/user/docs/./dot/notes.txt",
    "/home/user/docs/../docs/notes.txt",
    "/home/user/docs/sub/..",
    "/home/user/docs/sub/.",
    "/home/user/docs2/notes.txt",
    "/home/user/Docs/notes.txt",
    "/home/user/docs/private",
    "/home/user/docs/private/diary.txt",
    "/home/user/docs/privateer.txt",
    "/home/user/docs/one-file.txt",
    "/home/user/docs/one-file.txt.bak",
    "/home/user/docs/node_modules/x.js",
    "/home/user/docs/node_modules/keep/x.js",
    "/home/user/docs/Node_Modules/x.js",
    "/home/user/docs/Thumbs.db",
    "/home/user/docs/draft.TMP",
    "/home/user/docs/.hidden",
    "/home/user/docs/.git/config",
    "/home/user/docs/inner/a.txt",
    "/home/user/docs/inner/store",
    "/home/user/docs/inner/store/metadata.sqlite3",
    "/home/user/docs/.store/objects/ab",
    "/home/user/.local/share/app/time-engine/metadata.sqlite3",
    "/home/user/x",
    "/home/user/x/y.txt",
    "/home/user/top.txt",
    "/elsewhere",
    "/elsewhere/a:b.txt",
    "/elsewhere/target/out.bin",
    "//elsewhere/a.txt",
    "/top.txt",
    "/",
    "relative/notes.txt",
    "notes.txt",
    "",
    "/home/user/docs/caf\xC3\xA9.txt",
#ifndef _WIN32
    // Names are bytes on Linux, and need not be UTF-8.
    "/home/user/docs/bad\xFF.txt",
    "/home/user/docs/bad\xFF/inside.txt",
#endif
};

TEST(ProtectionVerdictsTest, AgreeWithTheWholePathVerdictEverywhere) {
  for (const Settings& s : settings_cases()) {
    SCOPED_TRACE(s.name);
    // Built once per configuration and outside the pass loop: kept verdicts hold only for these
    // settings and this data root, and a new object in each pass would have nothing kept to read.
    ProtectionVerdicts verdicts(s.settings, s.data_root);
    // Twice over, so that the second pass reads every folder's kept verdict.
    for (int pass = 0; pass < 2; ++pass) {
      for (const char* text : kPaths) {
        // Both states are asked of the same object in turn, so a verdict kept for a live file and
        // wrongly given to a deleted one shows up wherever the two differ.
        for (const bool deleted : {false, true}) {
          SCOPED_TRACE(std::string(text) + (deleted ? " (deleted)" : ""));
          storage::TrackedFileFacts facts;
          facts.current_path = fs::path(text);
          facts.deleted = deleted;
          // The member is the per-folder shortcut under test; the free function of the same name
          // judges the whole path and serves as the reference.
          EXPECT_EQ(verdicts.currently_protected(facts),
                    currently_protected(facts, s.settings, s.data_root));
        }
      }
    }
  }
}

TEST(ProtectionVerdictsTest, AFileOfAFolderHoldingARootIsJudgedWhole) {
  // /home/user/docs/one-file.txt is an exclusion, its siblings are not, and
  // the folder holding it also holds protected files.
  AppSettings settings;
  settings.onboarding_complete = true;
  settings.protected_roots = {"/home/user/docs"};
  settings.exclusions = {"/home/user/docs/one-file.txt"};
  ProtectionVerdicts verdicts(settings, "/data");
  // Captures the one verdicts object by reference, so all three questions share whatever it keeps
  // about the folder.
  const auto verdict = [&](const char* path) {
    storage::TrackedFileFacts facts;
    facts.current_path = path;
    return verdicts.currently_protected(facts);
  };
  // The order matters: the first answer must not be handed on to the excluded sibling, nor the
  // exclusion to the file asked after it.
  EXPECT_TRUE(verdict("/home/user/docs/two-file.txt"));
  EXPECT_FALSE(verdict("/home/user/docs/one-file.txt"));
  EXPECT_TRUE(verdict("/home/user/docs/three-file.txt"));
}

}  // namespace
}  // namespace tidewell::service::testing
