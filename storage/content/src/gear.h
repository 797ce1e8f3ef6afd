// The chunker's fixed tables: the gear words and the two cut masks. Private to
// the content library; the tests use them to check the fast loop against the
// plain one-byte-per-step definition.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "tidewell/content/chunker.h"

namespace tidewell::storage::gear {

// The gear table: 256 pseudo-random words from SplitMix64 with a fixed seed,
// computed at compile time so every build cuts at exactly the same places.
inline constexpr uint64_t kGearSeed = 0x7469646577656c6cULL;

constexpr std::array<uint64_t, 256> make_gear_table() {
  std::array<uint64_t, 256> table{};
  uint64_t state = kGearSeed;
  for (auto& entry : table) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    entry = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<uint64_t, 256> shifted_left_once(const std::array<uint64_t, 256>& table) {
  std::array<uint64_t, 256> out{};
  for (size_t i = 0; i < table.size(); ++i) out[i] = table[i] << 1;
  return out;
}

inline constexpr std::array<uint64_t, 256> kGear = make_gear_table();
// The two-bytes-per-step loop adds the first of each pair already shifted.
inline constexpr std::array<uint64_t, 256> kGearShifted = shifted_left_once(kGear);

// A mask of `bits` one-bits spread evenly over bit positions [low, high]. With a
// left-shifting gear hash, bit k of the fingerprint depends on the last k + 1
// bytes, so a top bit of 47 gives a 48-byte window; leaving the low 16 bits out
// keeps bytes that only touch a few low bits (text, runs) from deciding a cut.
constexpr uint64_t spread_mask(int bits, int low, int high) {
  uint64_t mask = 0;
  for (int j = 0; j < bits; ++j) mask |= uint64_t{1} << (low + j * (high - low) / (bits - 1));
  return mask;
}

// Normalization level 1 around a 2^16-byte average: one bit harder before the
// average size, one bit easier after it.
inline constexpr uint64_t kMaskS = spread_mask(17, 16, 47);
inline constexpr uint64_t kMaskL = spread_mask(15, 16, 47);
static_assert(std::popcount(kMaskS) == 17);
static_assert(std::popcount(kMaskL) == 15);
static_assert(std::has_single_bit(kAvgChunkSize) && std::countr_zero(kAvgChunkSize) == 16);
// Testing the shifted fingerprint against the shifted mask loses bit 63.
static_assert((kMaskS >> 63) == 0 && (kMaskL >> 63) == 0);
static_assert(kMinChunkSize % 2 == 0 && kAvgChunkSize % 2 == 0);

}  // namespace tidewell::storage::gear
