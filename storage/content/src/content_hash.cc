#include "tidewell/content/content_hash.h"

#include <blake3.h>

#include "tidewell/common/hex.h"

namespace tidewell::storage {

static_assert(kHashLength == BLAKE3_OUT_LEN);

namespace {

// BLAKE3 picks its SIMD kernels on first use and caches the choice in a plain
// global: two threads hashing for the first time would both write it. One
// hash under a thread-safe static makes that first write happen before any
// other thread's hashing.
void detect_cpu_features_once() {
  static const bool detected = [] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    uint8_t digest[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, digest, sizeof digest);
    return true;
  }();
  (void)detected;
}

}  // namespace

struct Blake3Hasher::State {
  blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) {
  detect_cpu_features_once();
  blake3_hasher_init(&state_->hasher);
}

Blake3Hasher::~Blake3Hasher() = default;
Blake3Hasher::Blake3Hasher(Blake3Hasher&&) noexcept = default;
Blake3Hasher& Blake3Hasher::operator=(Blake3Hasher&&) noexcept = default;

void Blake3Hasher::update(std::span<const uint8_t> bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
}

std::array<uint8_t, kHashLength> Blake3Hasher::finalize() const {
  std::array<uint8_t, kHashLength> digest;
  blake3_hasher_finalize(&state_->hasher, digest.data(), digest.size());
  return digest;
}

std::string Blake3Hasher::finalize_hex() const { return to_hex(finalize()); }

void Blake3Hasher::reset() { blake3_hasher_reset(&state_->hasher); }

void blake3_hex(std::span<const uint8_t> bytes, char out[kHashHexLength]) {
  detect_cpu_features_once();
  // A hasher on the stack: the one-shot path allocates nothing.
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  to_hex(digest, out);
}

std::string blake3_hex(std::span<const uint8_t> bytes) {
  std::string out(kHashHexLength, '\0');
  blake3_hex(bytes, out.data());
  return out;
}

}  // namespace tidewell::storage
