// Files whose names are not UTF-8 (Linux) or not Unicode (Windows) through the
// commands, as the page drives them: the page is shown each ill-formed byte of
// the name as U+FFFD and sends that text back, and the service still means the
// file with the original name.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "dispatch_support.h"
#include "tidewell/common/path_bytes.h"

#ifdef _WIN32
#include "tidewell/platform/testing/wine_setup.h"
#endif

namespace tidewell::service {
namespace {

using namespace testing_support;

#ifdef _WIN32
// An unpaired surrogate, which a Windows name may hold: three ill-formed bytes
// in the name's WTF-8 form.
const fs::path kBrokenName = std::wstring(L"caf") + wchar_t{0xD800} + L".txt";
const std::string kShownName = "caf\uFFFD\uFFFD\uFFFD.txt";
#else
// Latin-1, as an older program may have named it.
const fs::path kBrokenName = "caf\xe9.txt";
const std::string kShownName = "caf\uFFFD.txt";
#endif

class ByteNamesStory : public ServiceFixture {};

TEST_F(ByteNamesStory, AFileNamedOutsideUnicodeIsScannedListedEditedRestoredAndFoundDeleted) {
#ifdef _WIN32
  if (platform::testing::running_under_wine()) {
    GTEST_SKIP() << "Wine cannot make a file whose name holds an unpaired surrogate";
  }
#endif
  const fs::path docs = folder_ / "docs";
  fs::create_directories(docs);
  const fs::path cafe = docs / kBrokenName;
  const std::string shown = path_bytes(docs / path_from_bytes(kShownName));
  write_text(cafe, "first\n");
  write_text(docs / "notes.txt", "notes\n");
  start();

  save({{"onboarding_complete", true}, {"protected_roots", {path_bytes(docs)}}});
  ASSERT_TRUE(eventually([&] { return ok("get_scan_status")["outcome"] != "running"; }));
  const Json scan = ok("get_scan_status");
  EXPECT_EQ(scan["outcome"], "succeeded") << scan.dump();
  EXPECT_EQ(scan["snapshot_files"], 2);
  EXPECT_EQ(scan["failed_files"], 0);
  EXPECT_EQ(scan["last_error"], Json(nullptr));

  std::map<std::string, bool> listed;
  for (const Json& row : ok("list_tracked_files")) {
    listed[row["current_path"].get<std::string>()] = row["currently_protected"].get<bool>();
  }
  EXPECT_EQ(listed,
            (std::map<std::string, bool>{{shown, true}, {path_bytes(docs / "notes.txt"), true}}));

  write_text(cafe, "second\n");
  ASSERT_TRUE(eventually([&] { return version_count(shown) == 2; }, std::chrono::seconds(10)));
  const Json history = ok("version_history", Json{{"path", shown}});
  EXPECT_EQ(history[0]["path"], shown);
  const Json& oldest = history.back();
  EXPECT_EQ(
      ok("preview_version", Json{{"versionId", oldest["version_id"]}, {"path", shown}})["text"],
      "first\n");

  EXPECT_EQ(ok("restore_version", Json{{"versionId", oldest["version_id"]},
                                       {"destination", shown},
                                       {"preserveCurrent", true}}),
            Json(nullptr));
  EXPECT_EQ(read_text(cafe), "first\n");
  EXPECT_FALSE(fs::exists(path_from_bytes(shown))) << "a new file named with U+FFFD";

  fs::remove(cafe);
  ASSERT_TRUE(eventually([&] {
    const Json deleted = ok("list_deleted_files");
    return deleted.size() == 1 && deleted[0]["current_path"] == shown;
  }));
  // The deleted file's newest content comes back under its own name.
  const Json after = ok("version_history", Json{{"path", shown}});
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0]["is_deleted"], true);
  EXPECT_EQ(ok("restore_version", Json{{"versionId", after[1]["version_id"]},
                                       {"destination", shown},
                                       {"preserveCurrent", false}}),
            Json(nullptr));
  EXPECT_EQ(read_text(cafe), "first\n");
}

}  // namespace
}  // namespace tidewell::service
