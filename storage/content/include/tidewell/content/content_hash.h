// BLAKE3 (unkeyed, 32-byte digest) of chunks and whole files, and its 64-character
// lower-case hexadecimal text, which names chunk objects and is stored as hashes.
// A Blake3Hasher is used by one thread at a time; the free functions are
// thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tidewell::storage {

inline constexpr size_t kHashLength = 32;
inline constexpr size_t kHashHexLength = 2 * kHashLength;

// Incremental BLAKE3. Its state (about 2 KiB) is allocated once, at
// construction. A moved-from hasher may only be assigned to or destroyed.
class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(Blake3Hasher&&) noexcept;
  Blake3Hasher& operator=(Blake3Hasher&&) noexcept;
  Blake3Hasher(const Blake3Hasher&) = delete;
  Blake3Hasher& operator=(const Blake3Hasher&) = delete;

  void update(std::span<const uint8_t> bytes);
  // The digest of everything fed since construction or reset(). Does not reset:
  // more input may follow and a later finalize() covers all of it.
  std::array<uint8_t, kHashLength> finalize() const;
  std::string finalize_hex() const;
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One-shot digest as 64 lower-case hexadecimal characters.
std::string blake3_hex(std::span<const uint8_t> bytes);
// The same, written into out without allocating (no terminator): for the
// per-chunk path.
void blake3_hex(std::span<const uint8_t> bytes, char out[kHashHexLength]);

}  // namespace tidewell::storage
