/*
 * Pins the exact JSON text a scan status becomes: the order of its keys, null for values that are
 * absent, the word for each outcome and the form of the completion time. The first test calls the
 * time formatter directly, while the later ones build a ScanStatus and compare its serialised
 * form. Two of the expected strings hold the whole document, so adding, renaming or moving a key
 * fails here and the text has to be changed along with it.
 */
#include "tidewell/service/scan_status.h"

#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "json_document.h"
#include "record_json.h"

namespace tidewell::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

UtcTime at(int64_t unix_seconds, nanoseconds fraction = nanoseconds(0)) {
  return UtcTime(seconds(unix_seconds)) + fraction;
}

TEST(CompletedAt, UsesZAndTheShortestExactFraction) {
  struct Case {
    UtcTime time;
    const char* text;
  };
  // The fraction grows in groups of three digits, and the shortest group that loses nothing wins.
  // 120 ms prints as .120 and not .12, 120500000 ns needs six digits, 1 ns needs all nine, and a
  // whole second prints no fraction.
  const Case cases[] = {
      {at(1700000000), "2023-11-14T22:13:20Z"},
      {at(1700000000, milliseconds(120)), "2023-11-14T22:13:20.120Z"},
      {at(1700000000, nanoseconds(120500000)), "2023-11-14T22:13:20.120500Z"},
      {at(1700000000, nanoseconds(1)), "2023-11-14T22:13:20.000000001Z"},
      {at(0), "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_completed_at(c.time), c.text);
}

TEST(ScanStatusJson, BeforeTheFirstRunIsIdleWithNulls) {
  EXPECT_EQ(scan_status_json(ScanStatus{}).dump(),
            R"({"running":false,"outcome":"idle","discovered_files":0,"processed_files":0,)"
            R"("snapshot_files":0,"skipped_files":0,"failed_files":0,"processed_bytes":0,)"
            R"("current_path":null,"last_error":null,"completed_at":null})");
}

TEST(ScanStatusJson, CarriesEveryFieldInDeclaredOrder) {
  ScanStatus status;
  status.running = false;
  status.outcome = ScanOutcome::kPartial;
  status.discovered_files = 10;
  status.processed_files = 9;
  status.snapshot_files = 6;
  status.skipped_files = 2;
  status.failed_files = 1;
  // The largest uint64_t. Passing it through a signed or floating-point number on the way to the
  // text would change its digits.
  status.processed_bytes = 18446744073709551615u;
  status.current_path = "/home/u/a.txt";
  status.last_error = "/home/u/b.txt: denied";
  // 5 ms has to keep its leading zeros and come out as .005.
  status.completed_at = at(1700000000, milliseconds(5));
  EXPECT_EQ(scan_status_json(status).dump(),
            R"({"running":false,"outcome":"partial","discovered_files":10,"processed_files":9,)"
            R"("snapshot_files":6,"skipped_files":2,"failed_files":1,)"
            R"("processed_bytes":18446744073709551615,"current_path":"/home/u/a.txt",)"
            R"("last_error":"/home/u/b.txt: denied","completed_at":"2023-11-14T22:13:20.005Z"})");
}

TEST(ScanStatusJson, TextThatIsNotUnicodeIsReplacedNotThrown) {
  ScanStatus status;
  // The byte 0xFF occurs nowhere in valid UTF-8, and the library's plain dump() throws on it by
  // default, hence json_text() below.
  status.current_path = "/home/u/bad\xFFname";
  const std::string text = json_text(scan_status_json(status));
  // EF BF BD is U+FFFD in UTF-8: the one bad byte becomes one replacement character, and the text
  // on both sides stays.
  EXPECT_NE(text.find("\"current_path\":\"/home/u/bad\xEF\xBF\xBDname\""), std::string::npos)
      << text;
}

TEST(ScanOutcomeWord, IsTheLowerCaseName) {
  const std::pair<ScanOutcome, const char*> cases[] = {
      {ScanOutcome::kIdle, "idle"},           {ScanOutcome::kRunning, "running"},
      {ScanOutcome::kSucceeded, "succeeded"}, {ScanOutcome::kPartial, "partial"},
      {ScanOutcome::kCancelled, "cancelled"}, {ScanOutcome::kFailed, "failed"}};
  for (const auto& [outcome, word] : cases) EXPECT_EQ(scan_outcome_word(outcome), word);
}

}  // namespace
}  // namespace tidewell::service
