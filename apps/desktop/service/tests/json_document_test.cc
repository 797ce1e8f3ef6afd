/*
 * Checks a JSON reader that returns either a document or a syntax error, and that also records
 * keys repeated within one object, which a plain parse would silently merge. Each duplicate is
 * given as the path to its object plus the key, with array positions written as decimal strings.
 * The last test pins the wording used to describe a value in messages.
 */
#include "json_document.h"

#include <gtest/gtest.h>

#include <variant>

namespace tidewell::service {
namespace {

// An ASSERT macro returns without a value and cannot be used in a function that returns one, so a
// failed parse is recorded by EXPECT and an empty document is returned.
JsonDocument parse_ok(std::string_view text) {
  auto parsed = parse_json_document(text);
  EXPECT_TRUE(std::holds_alternative<JsonDocument>(parsed)) << text;
  return std::holds_alternative<JsonDocument>(parsed) ? std::get<JsonDocument>(parsed)
                                                      : JsonDocument{};
}

TEST(JsonDocument, ReportsEachRepeatedKeyWithWhereItsObjectSits) {
  const JsonDocument document = parse_ok(
      R"({"a": 1, "b": [{"x": 1}, {"x": 2, "x": 3, "x": 4}], "c": {"d": {"e": 1, "e": 2}},)"
      R"( "a": 5})");
  // The second object in b has x three times but is listed once. The repeat of a comes last
  // because it stands at the end of the text; its empty path means the outermost object.
  EXPECT_EQ(document.duplicates,
            (std::vector<DuplicateKey>{{{"b", "1"}, "x"}, {{"c", "d"}, "e"}, {{}, "a"}}));
  EXPECT_EQ(document.duplicate_at({}), "a");
  EXPECT_EQ(document.duplicate_at({"b", "0"}), std::nullopt);
  EXPECT_EQ(document.value["b"][0]["x"], 1);
}

TEST(JsonDocument, ArrayPositionsCountEveryKindOfElement) {
  const JsonDocument document = parse_ok(R"([1, [2], {"k": 0}, "s", {"k": 1, "k": 2}])");
  // Numbers, arrays, objects and strings each take a position, so the fifth element is "4".
  EXPECT_EQ(document.duplicates, (std::vector<DuplicateKey>{{{"4"}, "k"}}));
}

TEST(JsonDocument, NoDuplicatesInAPlainDocument) {
  // The same name at different depths is no repetition.
  EXPECT_TRUE(parse_ok(R"({"a": {"a": {"a": 1}}})").duplicates.empty());
  EXPECT_TRUE(parse_ok("  7 ").duplicates.empty());
}

TEST(JsonDocument, SyntaxErrorsCarryTheReadersMessage) {
  // Columns start at 1 and point just past the text when it ends early: "{" fails at column 2.
  const struct {
    std::string_view text;
    const char* message;
  } cases[] = {
      {"{",
       "parse error at line 1, column 2: syntax error while parsing object key - unexpected "
       "end of input; expected string literal"},
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {"[1,]",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected "
       "']'; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_document(c.text);
    ASSERT_TRUE(std::holds_alternative<JsonSyntaxError>(parsed)) << c.text;
    EXPECT_EQ(std::get<JsonSyntaxError>(parsed).message, c.message);
  }
}

TEST(JsonDocument, DescribesValuesAsTheReaderDoes) {
  using Json = nlohmann::ordered_json;
  EXPECT_EQ(describe_json_value(Json(nullptr)), "null");
  EXPECT_EQ(describe_json_value(Json(true)), "boolean `true`");
  EXPECT_EQ(describe_json_value(Json(-3)), "integer `-3`");
  EXPECT_EQ(describe_json_value(Json(1.5)), "floating point `1.5`");
  EXPECT_EQ(describe_json_value(Json("x\"y")), "string \"x\\\"y\"");
  EXPECT_EQ(describe_json_value(Json::array()), "sequence");
  EXPECT_EQ(describe_json_value(Json::object()), "map");
}

}  // namespace
}  // namespace tidewell::service
