/*
 * Checks how the asset table answers requests: a stored path gives the whole file with its
 * headers, and anything else gives a plain 404. Most cases use a small fixture page, compared with
 * its source files on disk; the last one asks the table the program ships.
 */
#include "tidewell/shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tidewell/shell/app_config.h"

namespace tidewell::shell {

// Declared outside the unnamed namespace, where it would get internal linkage and not match a
// definition in another source file.
std::span<const EmbeddedFile> fixture_page_files();

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the mismatch shows up in the body
// comparison.
std::string read_source(const std::string& relative) {
  std::ifstream in(fs::path(TIDEWELL_FIXTURE_PAGE) / relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(AssetsTest, EveryFileIsServedWholeWithItsTypeAndThePolicy) {
  const AssetTable table(fixture_page_files());
  struct Case {
    std::string path;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/fixture.js", "text/javascript; charset=utf-8"},
      {"/assets/fixture.css", "text/css; charset=utf-8"},
  };
  // A file added to the fixture without a case here fails the test instead of going unchecked.
  ASSERT_EQ(fixture_page_files().size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ServedFile served = table.serve(c.path);
    EXPECT_EQ(served.status, 200);
    ASSERT_NE(served.header("Content-Type"), nullptr);
    EXPECT_EQ(*served.header("Content-Type"), c.type);
    ASSERT_NE(served.header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(*served.header("Content-Security-Policy"), kContentSecurityPolicy);
    EXPECT_EQ(*served.header("X-Content-Type-Options"), "nosniff");
    // substr(1) turns "/index.html" into "index.html": joining a path that starts with a slash
    // would discard the fixture folder.
    EXPECT_EQ(served.body, read_source(c.path.substr(1)));
    const EmbeddedFile* file = table.find(c.path);
    ASSERT_NE(file, nullptr);
    EXPECT_LT(file->compressed.size(), file->size);  // stored compressed
  }
}

TEST(AssetsTest, AnythingButAStoredPathIsNotFound) {
  const AssetTable table(fixture_page_files());
  // Near misses of stored paths. "/%69ndex.html" would decode to "/index.html" and
  // "/assets/../index.html" would resolve to it, so both prove that paths are matched as they
  // stand.
  const std::vector<std::string> paths = {
      "",
      "/",
      "/index.htm",
      "/INDEX.HTML",
      "index.html",
      "/index.html/",
      "/assets/",
      "/assets/../index.html",
      "/../index.html",
      "/assets/..",
      "/%69ndex.html",
      "/assets%2Ffixture.js",
      "/index.html%00",
      "/index.html?x=1",
      "//index.html",
      "/assets/fixture.js.map",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const ServedFile served = table.serve(path);
    EXPECT_EQ(served.status, 404);
    EXPECT_EQ(served.reason, "Not Found");
    EXPECT_EQ(*served.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*served.header("Content-Security-Policy"), kContentSecurityPolicy);
    EXPECT_EQ(served.body, "not found\n");
  }
}

TEST(AssetsTest, BytesThatFailToDecompressAreNotFound) {
  static const uint8_t kGarbage[] = {0xFF, 0xFF, 0xFF, 0x00, 0x12};
  // The path itself is stored, so the 404 comes from unpacking and not from the lookup.
  static const EmbeddedFile kBroken[] = {{"/broken.html", "text/html", kGarbage, 40}};
  const AssetTable table(kBroken);
  EXPECT_EQ(table.serve("/broken.html").status, 404);
}

TEST(AssetsTest, TheShippedPageHasAnIndex) {
  const ServedFile served = page_assets().serve(std::string(kMainWindow.page));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(*served.header("Content-Type"), "text/html; charset=utf-8");
}

}  // namespace
}  // namespace tidewell::shell
