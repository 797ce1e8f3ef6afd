// Deterministic test inputs: the same seed gives the same bytes on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace tidewell::storage::testing {

// SplitMix64: advances state and returns the next 64-bit draw.
inline uint64_t splitmix64(uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Incompressible bytes.
inline std::vector<uint8_t> random_bytes(size_t length, uint64_t seed) {
  std::vector<uint8_t> out(length);
  uint64_t state = seed;
  for (size_t i = 0; i < length; i += 8) {
    const uint64_t word = splitmix64(state);
    for (size_t k = 0; k < 8 && i + k < length; ++k) {
      out[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
  }
  return out;
}

// Text-like input: few distinct byte values and much repetition.
inline std::vector<uint8_t> text_bytes(size_t length, uint64_t seed) {
  static constexpr const char* kWords[] = {"alpha", "beta",  "gamma", "delta", "file",
                                           "saved", "again", "note",  "draft", "final"};
  std::string text;
  uint64_t state = seed;
  while (text.size() < length) {
    const uint64_t r = splitmix64(state);
    text += kWords[r % std::size(kWords)];
    text += (r >> 32) % 9 == 0 ? '\n' : ' ';
  }
  text.resize(length);
  return {text.begin(), text.end()};
}

}  // namespace tidewell::storage::testing
