#include "tidewell/common/uuid.h"

#include <array>

#include "system_random.h"
#include "tidewell/common/hex.h"

namespace tidewell {

namespace {

// Random bytes come from a small per-thread pool refilled from the system, so a
// capture of many small files does not pay a system call per identifier. A
// forked child inherits its parent's pools byte for byte: without a fresh fill
// it would hand out the identifiers its parent hands out next.
void fill_random(uint8_t* out, size_t size) {
  thread_local std::array<uint8_t, 4096> pool;
  thread_local size_t available = 0;
  thread_local unsigned filled_after_fork = 0;
  const unsigned generation = process_generation();
  if (filled_after_fork != generation) {
    available = 0;
    filled_after_fork = generation;
  }
  while (size > 0) {
    if (available == 0) {
      read_system_random(pool.data(), pool.size());
      available = pool.size();
    }
    const size_t take = size < available ? size : available;
    const uint8_t* from = pool.data() + (pool.size() - available);
    for (size_t i = 0; i < take; ++i) out[i] = from[i];
    available -= take;
    out += take;
    size -= take;
  }
}

}  // namespace

Uuid Uuid::random_v4() {
  std::array<uint8_t, 16> b;
  fill_random(b.data(), b.size());
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

Result<Uuid> Uuid::parse(std::string_view text) {
  auto invalid = [&] { return fail_message("invalid UUID: " + std::string(text)); };
  if (text.size() != 36) return invalid();
  std::array<uint8_t, 16> b{};
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return invalid();
      ++i;
      continue;
    }
    const int hi = hex_digit_value(text[i]);
    const int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return invalid();
    b[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return Uuid(b);
}

std::string Uuid::to_string() const {
  std::string out(36, '-');
  const std::span<const uint8_t> all(bytes_);
  to_hex(all.subspan(0, 4), out.data());
  to_hex(all.subspan(4, 2), out.data() + 9);
  to_hex(all.subspan(6, 2), out.data() + 14);
  to_hex(all.subspan(8, 2), out.data() + 19);
  to_hex(all.subspan(10, 6), out.data() + 24);
  return out;
}

}  // namespace tidewell
