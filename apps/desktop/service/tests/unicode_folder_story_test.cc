// A protected folder named outside ASCII through the commands: the page's text
// is UTF-8 whatever code page the system would read a narrow string in, and the
// folder, its files and the restore targets keep their own names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dispatch_support.h"
#include "tidewell/common/path_bytes.h"

namespace tidewell::service {
namespace {

using namespace testing_support;

class UnicodeFolderStory : public ServiceFixture {
 protected:
  static std::string text(const fs::path& path) { return path_bytes(path); }
};

TEST_F(UnicodeFolderStory, IsSavedShownReloadedAndRestoredIntoByItsOwnName) {
  const fs::path docs = folder_ / path_from_bytes("\u00DCn\u00EFc\u00F8d\u00E9 \u2713");
  const fs::path sub = docs / path_from_bytes("\u00C4rger \u65E5\u672C");
  const fs::path file = sub / path_from_bytes("stra\u00DFe.txt");
  fs::create_directories(sub);
  write_text(file, "eins\n");
  start();

  const Json view = save({{"onboarding_complete", true}, {"protected_roots", {text(docs)}}});
  EXPECT_EQ(view["protected_roots"], Json({text(docs)}));
  ASSERT_TRUE(eventually([&] { return ok("get_scan_status")["outcome"] == "succeeded"; }))
      << ok("get_scan_status").dump();
  EXPECT_EQ(ok("tidewell_status")["watched_roots"], Json({text(docs)}));
  const Json tracked = ok("list_tracked_files");
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0]["current_path"], text(file));
  EXPECT_EQ(tracked[0]["currently_protected"], true);

  // The settings file holds the name, and the next start reads it back.
  service_ = {};
  start();
  EXPECT_EQ(ok("get_settings")["protected_roots"], Json({text(docs)}));
  EXPECT_EQ(ok("tidewell_status")["watched_roots"], Json({text(docs)}));

  write_text(file, "zwei\n");
  ASSERT_TRUE(eventually([&] { return version_count(file) == 2; }, std::chrono::seconds(10)));
  const Json history = ok("version_history", Json{{"path", text(file)}});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["path"], text(file));
  const Json oldest = history.back();

  const Json copy = ok("restore_as_copy",
                       Json{{"versionId", oldest["version_id"]}, {"originalPath", text(file)}});
  const fs::path copied = sub / path_from_bytes("stra\u00DFe (restored).txt");
  EXPECT_EQ(copy, text(copied));
  EXPECT_EQ(read_text(copied), "eins\n");

  // A folder that is gone is made again under its own name.
  service_ = {};
  fs::remove_all(sub);
  start();
  EXPECT_EQ(ok("restore_version", Json{{"versionId", oldest["version_id"]},
                                       {"destination", text(file)},
                                       {"preserveCurrent", false}}),
            Json(nullptr));
  EXPECT_EQ(read_text(file), "eins\n");
}

}  // namespace
}  // namespace tidewell::service
