/*
 * Reads the clock in nanoseconds and converts instants to and from RFC 3339 text. Formatting
 * always writes UTC with a numeric offset, in a form whose text order matches time order. Parsing
 * walks the text once with a cursor, checks the fields, subtracts the zone offset, and tests the
 * range in whole seconds before it converts to nanoseconds.
 */
#include "tidewell/common/time.h"

#include <cstdio>
#include <cstdlib>

namespace tidewell {

namespace chr = std::chrono;

// The system clock's own tick differs between platforms, so it is converted to nanoseconds here.
UtcTime utc_now() { return chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now()); }

std::string format_rfc3339(UtcTime time) {
  // Rounds down before 1970 too, so the time of day is never negative: one second before the epoch
  // is 23:59:59 on 1969-12-31.
  const auto day = chr::floor<chr::days>(time);
  const chr::year_month_day ymd{day};
  const chr::hh_mm_ss<chr::nanoseconds> tod{time - day};
  const int year = static_cast<int>(ymd.year());
  char buf[64];
  int n;
  if (year >= 0 && year <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04d", year);
  } else {
    n = std::snprintf(buf, sizeof buf, "%c%04d", year < 0 ? '-' : '+', std::abs(year));
  }
  n += std::snprintf(buf + n, sizeof buf - n, "-%02u-%02uT%02d:%02d:%02lld",
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                     static_cast<long long>(tod.seconds().count()));
  const long long nanos = tod.subseconds().count();
  if (nanos != 0) {
    // The fraction takes 3, 6 or 9 digits, the fewest of these that lose nothing: 120000000 gives
    // .120, 1000 gives .000001 and 100 gives .000000100.
    if (nanos % 1000000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", nanos / 1000);
    } else {
      n += std::snprintf(buf + n, sizeof buf - n, ".%09lld", nanos);
    }
  }
  std::string out(buf, static_cast<size_t>(n));
  // "+" sorts before both "." and the digits, so a whole second sorts before the same second with
  // a fraction. A "Z" here would sort after them and break the text order.
  out += "+00:00";
  return out;
}

namespace {

// Reads text from left to right. A method that returns false leaves the position and its output
// argument unchanged, so the caller can try another form at the same place.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool digits(size_t count, int& out) {
    if (pos_ + count > text_.size()) return false;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += count;
    out = v;
    return true;
  }
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool literal_any(std::string_view options, char& which) {
    if (pos_ < text_.size() && options.find(text_[pos_]) != std::string_view::npos) {
      which = text_[pos_++];
      return true;
    }
    return false;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Result<UtcTime> parse_rfc3339(std::string_view text) {
  auto invalid = [&] { return fail_message("invalid RFC 3339 date-time: " + std::string(text)); };
  Cursor c(text);
  int year, month, day, hour, minute, second;
  char sep;
  // The chain stops at the first mismatch, so past this test all six numbers are set.
  if (!c.digits(4, year) || !c.literal('-') || !c.digits(2, month) || !c.literal('-') ||
      !c.digits(2, day) || !c.literal_any("Tt ", sep) || !c.digits(2, hour) || !c.literal(':') ||
      !c.digits(2, minute) || !c.literal(':') || !c.digits(2, second)) {
    return invalid();
  }
  long long nanos = 0;
  if (c.literal('.')) {
    int places = 0;
    int digit;
    while (c.digits(1, digit)) {
      // A tenth digit is refused, not rounded, and this also keeps nanos far from overflow.
      if (places == 9) return invalid();
      nanos = nanos * 10 + digit;
      ++places;
    }
    if (places == 0) return invalid();
    // Scales to nanoseconds: ".005" leaves 5 after three places, and six more steps make it
    // 5000000.
    for (; places < 9; ++places) nanos *= 10;
  }
  int offset_minutes = 0;
  char zone;
  // Nothing to do: the offset is already zero.
  if (c.literal_any("Zz", zone)) {
  } else if (c.literal_any("+-", zone)) {
    int oh, om;
    if (!c.digits(2, oh) || !c.literal(':') || !c.digits(2, om) || oh > 23 || om > 59) {
      return invalid();
    }
    // Minutes ahead of UTC: "-01:30" gives -90, and subtracting it below moves 22:00 to 23:30 UTC.
    offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
  } else {
    return invalid();
  }
  if (!c.at_end()) return invalid();
  // Building the date does not check it; ok() below catches cases such as February 30.
  const chr::year_month_day ymd{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                chr::day{static_cast<unsigned>(day)}};
  // Second 60 (a leap second) is accepted and folds into the next minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return invalid();
  const chr::sys_seconds whole = chr::sys_days{ymd} + chr::hours{hour} + chr::minutes{minute} +
                                 chr::seconds{second} - chr::minutes{offset_minutes};
  // UtcTime counts nanoseconds in 64 bits (about 1677 to 2262); a stored text
  // outside that span must fail instead of overflowing into a wrong instant.
  constexpr auto kMin = chr::floor<chr::seconds>(UtcTime::min()).time_since_epoch().count() + 1;
  // One second inside the limit, so that adding up to 999999999 nanoseconds at the end cannot
  // overflow.
  constexpr auto kMax = chr::floor<chr::seconds>(UtcTime::max()).time_since_epoch().count() - 1;
  const auto count = whole.time_since_epoch().count();
  if (count < kMin || count > kMax) {
    return fail_message("RFC 3339 date-time out of range: " + std::string(text));
  }
  return UtcTime{whole} + chr::nanoseconds{nanos};
}

}  // namespace tidewell
