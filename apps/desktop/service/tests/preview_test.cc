/*
 * Checks the path from a stored version to the payload a preview shows: first the base64 and lossy
 * UTF-8 helpers and the JSON form on their own, then whole previews read back from a store. The
 * fixture tests write a file, capture it as a version and ask for that version by id, then compare
 * either the payload variant or its dumped JSON. The file's extension picks the kind, while size
 * limits and deletion markers give an unavailable payload, and bad ids or broken objects give
 * errors instead. JSON is compared as exact text, so key order and the wording of the reasons are
 * pinned too.
 */
#include "tidewell/service/preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "record_json.h"
#include "service_fixture.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/storage/objects.h"
#include "tidewell/storage/renames.h"

namespace tidewell::service::testing {
namespace {

using ::testing::StartsWith;

// The view carries its own length, so a NUL inside the text is copied like any other byte.
std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class PreviewTest : public ServiceTest {
 protected:
  // Passes the id in its text form, so the fixture tests go through id parsing as well as the
  // lookup.
  Result<PreviewPayload> preview(const storage::VersionRecord& v) {
    return preview_version(*state_, v.id.to_string());
  }
  // On an error the failure is recorded and an empty string returned, so a loop over cases goes on
  // to the next one and the caller's comparison fails as well.
  std::string preview_json(const storage::VersionRecord& v) {
    auto payload = preview(v);
    EXPECT_TRUE(payload) << payload.error().chain();
    return payload ? preview_payload_json(*payload).dump() : std::string();
  }
};

TEST(Base64Test, StandardAlphabetWithPadding) {
  // Lengths 0 to 6 reach each remainder of a division by 3 twice or more: one byte left over ends
  // in two pads ("Zg=="), two bytes left over in one ("Zm8="), and none in no padding.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
  }
  // High bytes and a zero in the middle: ff fe fd splits into the six-bit values 63, 63, 59, 61,
  // which are "//79", and 00 3f gives 0, 3, 60 and one pad, "AD8=". Sign extension or stopping at
  // the zero would show here.
  EXPECT_EQ(base64_encode(std::vector<uint8_t>{0xff, 0xfe, 0xfd, 0x00, 0x3f}), "//79AD8=");
}

TEST(Utf8LossyTest, EachIllFormedSubpartBecomesOneReplacement) {
  // U+FFFD, the replacement character, as its three UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  // A sequence cut short after a valid start counts as one subpart, so E2 82 gives one
  // replacement. When the second byte is outside the range its lead allows, the lead stands alone:
  // F0 must be followed by 90 to BF, so F0 80 80 gives one for F0 and one for each stray 80.
  // Literals are split after some escapes because a hex escape would swallow a following c, d or A
  // as further digits.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xEF\xBB\xBFwith bom", "\xEF\xBB\xBFwith bom"},
      {"ab\xff"
       "cd",
       "ab" + r + "cd"},
      {"\xE2\x82", r},  // truncated three-byte sequence
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xF0\x80\x80", r + r + r},          // overlong lead: no valid prefix
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xC0\xAF", r + r},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", r},
      {"\x80\xBF", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [input, expected] : cases) {
    // Printed with escapes, since the raw input may be ill-formed or hold a NUL.
    SCOPED_TRACE(::testing::PrintToString(input));
    EXPECT_EQ(decode_utf8_lossy(bytes_of(input)), expected);
  }
}

TEST(PreviewJsonTest, EveryVariantWithItsKeysInOrder) {
  // The accented letter stays as raw UTF-8 while the newline and quotes are escaped. By default
  // nlohmann's dump throws on ill-formed UTF-8, which is why file text has to be decoded with
  // replacements first.
  EXPECT_EQ(preview_payload_json(TextPreview{"h\xC3\xA9\n\"x\"", false}).dump(),
            "{\"kind\":\"text\",\"text\":\"h\xC3\xA9\\n\\\"x\\\"\",\"truncated\":false}");
  EXPECT_EQ(preview_payload_json(ImagePreview{"image/png", "AAEC"}).dump(),
            R"({"kind":"image","mime":"image/png","data_base64":"AAEC"})");
  EXPECT_EQ(preview_payload_json(PdfPreview{"JVBE"}).dump(),
            R"({"kind":"pdf","data_base64":"JVBE"})");
  // The largest 64-bit size must come out digit for digit; a signed integer or a double on the way
  // would change it.
  EXPECT_EQ(preview_payload_json(UnsupportedPreview{"gz", 18446744073709551615ULL}).dump(),
            R"({"kind":"unsupported","extension":"gz","size":18446744073709551615})");
  EXPECT_EQ(preview_payload_json(UnavailablePreview{"txt", 3, "Because."}).dump(),
            R"({"kind":"unavailable","extension":"txt","size":3,"reason":"Because."})");
}

TEST_F(PreviewTest, TheKindFollowsTheExtensionInAnyLetterCase) {
  struct Case {
    const char* name;
    std::string json;  // with {size} as 1
  };
  // The extension is what follows the last dot, so archive.tar.gz gives gz. A name whose only dot
  // comes first, such as .env, has none, although staging.env is text. Lowering touches ASCII
  // letters alone: in the last case XT becomes xt and the accented capital stays. Every file holds
  // the single byte x, hence size 1 and "eA==".
  const Case cases[] = {
      {"notes.txt", R"({"kind":"text","text":"x","truncated":false})"},
      {"NOTES.Md", R"({"kind":"text","text":"x","truncated":false})"},
      {"staging.env", R"({"kind":"text","text":"x","truncated":false})"},
      {"Script.PS1", R"({"kind":"text","text":"x","truncated":false})"},
      {"REPORT.PDF", R"({"kind":"pdf","data_base64":"eA=="})"},
      {"Photo.JPEG", R"({"kind":"image","mime":"image/jpeg","data_base64":"eA=="})"},
      {"photo.jpg", R"({"kind":"image","mime":"image/jpeg","data_base64":"eA=="})"},
      {"icon.svg", R"({"kind":"image","mime":"image/svg+xml","data_base64":"eA=="})"},
      {"a.WebP", R"({"kind":"image","mime":"image/webp","data_base64":"eA=="})"},
      {"a.bmp", R"({"kind":"image","mime":"image/bmp","data_base64":"eA=="})"},
      {"a.gif", R"({"kind":"image","mime":"image/gif","data_base64":"eA=="})"},
      {"a.png", R"({"kind":"image","mime":"image/png","data_base64":"eA=="})"},
      {"archive.tar.gz", R"({"kind":"unsupported","extension":"gz","size":1})"},
      {"Makefile", R"({"kind":"unsupported","extension":"","size":1})"},
      {".env", R"({"kind":"unsupported","extension":"","size":1})"},
      {"trailing.", R"({"kind":"unsupported","extension":"","size":1})"},
      {"data.XLSX", R"({"kind":"unsupported","extension":"xlsx","size":1})"},
      {"\xC3\x89T\xC3\x89.\xC3\x89XT",
       "{\"kind\":\"unsupported\",\"extension\":\"\xC3\x89xt\",\"size\":1}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each in its own folder: names that differ only in case are distinct files.
    const storage::VersionRecord v =
        capture(write_file(fs::path(std::to_string(n++)) / path_from_bytes(c.name), "x"));
    EXPECT_EQ(preview_json(v), c.json);
  }
}

TEST_F(PreviewTest, EveryTextExtensionIsText) {
  // Spelled out here, so an extension dropped from the service's list fails under its own name;
  // one added there goes unnoticed until it is added here.
  const char* extensions[] = {"txt", "md",   "markdown", "csv", "json", "toml", "yaml", "yml",
                              "xml", "html", "htm",      "css", "scss", "js",   "mjs",  "cjs",
                              "ts",  "tsx",  "jsx",      "rs",  "py",   "go",   "java", "kt",
                              "kts", "c",    "h",        "cpp", "hpp",  "cs",   "php",  "rb",
                              "sh",  "ps1",  "sql",      "ini", "env",  "log"};
  for (const char* extension : extensions) {
    // Asked in lower case; folding the case is the work of preview_extension, checked below with a
    // whole path.
    EXPECT_TRUE(is_text_extension(extension)) << extension;
    std::string upper = extension;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(preview_extension("/a/b." + upper), extension);
  }
  EXPECT_FALSE(is_text_extension("pdf"));
  // SVG is text inside, but is previewed as an image, so it must stay out of the text list.
  EXPECT_FALSE(is_text_extension("svg"));
}

TEST_F(PreviewTest, TextIsDecodedWithReplacementsAndAnEmptyFileIsEmptyText) {
  const storage::VersionRecord bad = capture(write_file("bad.txt", bytes_of("ab\xff"
                                                                            "cd\xE2\x82")));
  auto payload = preview(bad);
  ASSERT_TRUE(payload) << payload.error().chain();
  // One replacement for the stray ff and one for the sequence cut off by the end of the file. The
  // truncated flag stays false, because the whole file was read.
  EXPECT_EQ(*payload, PreviewPayload(TextPreview{"ab\xEF\xBF\xBD"
                                                 "cd\xEF\xBF\xBD",
                                                 false}));

  const storage::VersionRecord empty = capture(write_file("empty.log", std::string()));
  EXPECT_EQ(preview_json(empty), R"({"kind":"text","text":"","truncated":false})");
}

TEST_F(PreviewTest, SizeLimitsAtTheirBoundaries) {
  // The limit is inclusive: 2097152 bytes are shown whole, and 2097153 are refused outright, not
  // cut down to a prefix.
  const std::vector<uint8_t> text(kTextPreviewLimit, 'a');
  const storage::VersionRecord at_text = capture(write_file("at.txt", text));
  std::vector<uint8_t> over = text;
  over.push_back('b');
  const storage::VersionRecord over_text = capture(write_file("over.txt", over));
  auto at = preview(at_text);
  ASSERT_TRUE(at) << at.error().chain();
  // Asserted, because std::get throws when the variant holds another kind.
  ASSERT_TRUE(std::holds_alternative<TextPreview>(*at));
  EXPECT_EQ(std::get<TextPreview>(*at).text.size(), kTextPreviewLimit);
  EXPECT_EQ(preview_json(over_text),
            R"({"kind":"unavailable","extension":"txt","size":2097153,)"
            R"("reason":"Text preview is limited to 2 MB to keep the desktop UI responsive."})");

  // The same random bytes serve as PNG and PDF: the content is not looked at, only the extension.
  std::vector<uint8_t> picture = random_bytes(kImagePreviewLimit, 7);
  const storage::VersionRecord at_png = capture(write_file("at.png", picture));
  const storage::VersionRecord at_pdf = capture(write_file("at.pdf", picture));
  picture.push_back(1);
  const storage::VersionRecord over_png = capture(write_file("over.png", picture));
  const storage::VersionRecord over_pdf = capture(write_file("over.pdf", picture));
  // Takes off the extra byte again, so that the expected encoding is of the content at the limit.
  picture.pop_back();
  const std::string encoded = base64_encode(picture);
  // 25165824 is divisible by 3, so there is no padding and the encoding is exactly 33554432
  // characters.
  ASSERT_EQ(encoded.size(), kImagePreviewLimit / 3 * 4);
  auto png = preview(at_png);
  ASSERT_TRUE(png) << png.error().chain();
  EXPECT_EQ(*png, PreviewPayload(ImagePreview{"image/png", encoded}));
  auto pdf = preview(at_pdf);
  ASSERT_TRUE(pdf) << pdf.error().chain();
  EXPECT_EQ(*pdf, PreviewPayload(PdfPreview{encoded}));
  EXPECT_EQ(preview_json(over_png),
            R"({"kind":"unavailable","extension":"png","size":25165825,"reason":"Image preview )"
            R"(is limited to 24 MB to avoid reconstructing a very large payload in memory."})");
  EXPECT_EQ(preview_json(over_pdf),
            R"({"kind":"unavailable","extension":"pdf","size":25165825,"reason":"PDF preview )"
            R"(is limited to 24 MB to avoid reconstructing a very large payload in memory."})");
}

TEST_F(PreviewTest, ADeletionMarkerHasNoPayload) {
  const fs::path file = write_file("notes.txt", "twelve bytes");
  capture(file);
  // With the file gone, the 12 in the expected JSON can only come from what the store recorded of
  // "twelve bytes".
  fs::remove(file);
  ASSERT_TRUE(storage::record_deletion_marker(*store_, file));
  // The marker's id is read from the versions table; this test records one marker, so the first
  // deleted row is taken as it.
  const std::string marker_id = [&] {
    auto db = inspect();
    auto stmt = db.prepare("SELECT id FROM versions WHERE is_deleted = 1");
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->column_text(0);
  }();
  auto payload = preview_version(*state_, marker_id);
  ASSERT_TRUE(payload) << payload.error().chain();
  EXPECT_EQ(preview_payload_json(*payload).dump(),
            R"({"kind":"unavailable","extension":"txt","size":12,)"
            R"("reason":"Deletion markers do not contain a preview payload."})");
}

TEST_F(PreviewTest, VersionIdsInAnyStandardFormAndTheirFailures) {
  const storage::VersionRecord v = capture(write_file("a.txt", "hello"));
  std::string upper = v.id.to_string();
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string simple = v.id.to_string();
  std::erase(simple, '-');
  // Upper case, no hyphens, braces and the URN prefix must all lead to the same version as the
  // plain form.
  for (const std::string& form :
       {upper, simple, std::string("{").append(v.id.to_string()).append("}"),
        std::string("urn:uuid:").append(v.id.to_string())}) {
    SCOPED_TRACE(form);
    auto payload = preview_version(*state_, form);
    ASSERT_TRUE(payload) << payload.error().chain();
    EXPECT_EQ(*payload, PreviewPayload(TextPreview{"hello", false}));
  }
  // A malformed id fails in parsing and is quoted in the message, while a well-formed id that was
  // not stored gets as far as the query. The two messages keep the cases apart.
  auto malformed = preview_version(*state_, "not-a-version");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().outermost(), "invalid UUID: not-a-version");
  auto unknown = preview_version(*state_, "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().outermost(), "query returned no rows");
}

TEST_F(PreviewTest, ADamagedChunkFailsWithTheStoresError) {
  const storage::VersionRecord v = capture(write_file("a.txt", "some text to damage"));
  // The chunk's hash leads to its object file, which is first removed and then replaced by garbage
  // at the same path, so reading and decompressing fail in turn.
  const fs::path object = storage::object_path(*store_, v.chunks.at(0).hash);
  fs::remove(object);
  auto missing = preview(v);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "read object " + object.string());

  write_file(object, "garbage in place of an object");
  auto damaged = preview(v);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().outermost(),
            "decompress object " + object.string() + " of version " + v.id.to_string());
  // The outermost message says which object and version were hit; the root message keeps the
  // underlying cause.
  EXPECT_EQ(damaged.error().root_message(), "not a zstd frame");
}

}  // namespace
}  // namespace tidewell::service::testing
