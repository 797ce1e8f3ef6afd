/*
 * Checks parse_notify_records on buffers of FILE_NOTIFY_INFORMATION records built by hand. Each
 * case lists raw records, lay_out turns them into bytes, and the parsed result is compared with
 * the expected list. Offsets and lengths are written as given, even false ones, so broken buffers
 * can be tried without a real folder. Parsing must keep the whole records before the first bad
 * spot and drop the rest.
 */
#include "notify_records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tidewell::platform {
namespace {

struct RawRecord {
  DWORD next;  // NextEntryOffset as written; 0 ends the list
  DWORD action;
  std::wstring name;
  // A nonzero value is written in place of the name's real size in bytes.
  DWORD declared_length = 0;  // FileNameLength when not the name's own
};

// Lays the records out one after another: at their declared offsets, or, when
// an offset would overlap the record before, just after it.
std::vector<std::byte> lay_out(const std::vector<RawRecord>& raws, size_t cut = 0) {
  constexpr size_t kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
  std::vector<std::byte> bytes;
  size_t offset = 0;
  for (const RawRecord& raw : raws) {
    const DWORD length = raw.declared_length != 0
                             ? raw.declared_length
                             : static_cast<DWORD>(raw.name.size() * sizeof(wchar_t));
    // Uses the real name and not the declared length, so a false length does not make the buffer
    // any larger.
    const size_t end = offset + kHeader + raw.name.size() * sizeof(wchar_t);
    // Only grows, and fills any gap between two records with zeros.
    if (bytes.size() < end) bytes.resize(end);
    // Copied bytewise because a packed record may start at an offset such as 22, which is not
    // aligned for a DWORD.
    std::memcpy(bytes.data() + offset, &raw.next, sizeof(DWORD));
    std::memcpy(bytes.data() + offset + 4, &raw.action, sizeof(DWORD));
    std::memcpy(bytes.data() + offset + 8, &length, sizeof(DWORD));
    std::memcpy(bytes.data() + offset + kHeader, raw.name.data(),
                raw.name.size() * sizeof(wchar_t));
    const size_t natural = kHeader + raw.name.size() * sizeof(wchar_t);
    // For "a.txt" the natural size is 12 + 10 = 22 bytes. A next of 24 or 22 is followed as it is,
    // while 8 would overlap, so the next record goes to 22 rounded up to 24.
    offset += raw.next >= natural ? raw.next : (natural + 3) / 4 * 4;
  }
  // The cut must not exceed the buffer. In AHalfRecordEndsTheList 24 + 22 = 46 bytes become 42,
  // leaving the second record 18 of its 22.
  if (cut != 0) bytes.resize(bytes.size() - cut);
  return bytes;
}

struct ParseCase {
  const char* name;
  std::vector<RawRecord> raws;
  size_t cut;  // bytes missing from the end
  std::vector<NotifyRecord> expected;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

const ParseCase kParseCases[] = {
    {"OneRecord", {{0, FILE_ACTION_ADDED, L"f.txt"}}, 0, {{FILE_ACTION_ADDED, L"f.txt"}}},
    {"RenameHalvesOnDwordBoundaries",
     {{24, FILE_ACTION_RENAMED_OLD_NAME, L"a.txt"}, {0, FILE_ACTION_RENAMED_NEW_NAME, L"b.txt"}},
     0,
     {{FILE_ACTION_RENAMED_OLD_NAME, L"a.txt"}, {FILE_ACTION_RENAMED_NEW_NAME, L"b.txt"}}},
    // Wine writes the next record right after the name, on no boundary.
    {"PackedRecords",
     {{22, FILE_ACTION_REMOVED, L"a.txt"}, {0, FILE_ACTION_MODIFIED, L"sub\\b"}},
     0,
     {{FILE_ACTION_REMOVED, L"a.txt"}, {FILE_ACTION_MODIFIED, L"sub\\b"}}},
    {"NamesOutsideTheBasicPlane",
     {{0, FILE_ACTION_ADDED, L"\u00e9t\u00e9 \U0001F600"}},
     0,
     {{FILE_ACTION_ADDED, L"\u00e9t\u00e9 \U0001F600"}}},
    {"AHalfRecordEndsTheList",
     {{24, FILE_ACTION_ADDED, L"a.txt"}, {0, FILE_ACTION_ADDED, L"b.txt"}},
     4,
     {{FILE_ACTION_ADDED, L"a.txt"}}},
    {"ANameLongerThanTheBytesEndsTheList", {{0, FILE_ACTION_ADDED, L"a.txt", 400}}, 0, {}},
    {"AnOverlappingNextOffsetEndsTheList",
     {{8, FILE_ACTION_ADDED, L"a.txt"}, {0, FILE_ACTION_ADDED, L"b.txt"}},
     0,
     {{FILE_ACTION_ADDED, L"a.txt"}}},
    {"NoBytes", {}, 0, {}},
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheRecordsTheBytesHold) {
  const ParseCase& c = GetParam();
  const std::vector<std::byte> bytes = lay_out(c.raws, c.cut);
  EXPECT_EQ(parse_notify_records(bytes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Records, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tidewell::platform
