// Throughput of the content primitives a capture runs for every byte of a file:
// cutting, hashing and compressing, each over 64 MiB held in memory, so no disk
// is involved. Inputs are generated from fixed seeds, so runs are comparable.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tidewell/content/chunker.h"
#include "tidewell/content/compression.h"
#include "tidewell/content/content_hash.h"

namespace tidewell::storage {
namespace {

constexpr size_t kInputSize = size_t{64} << 20;

uint64_t splitmix64(uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::vector<uint8_t> make_random(size_t size) {
  std::vector<uint8_t> out(size);
  uint64_t state = 0xbe9c;
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = splitmix64(state);
    for (size_t k = 0; k < 8 && i + k < size; ++k)
      out[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  return out;
}

// Pseudo-English prose: words of a few letters drawn from a skewed vocabulary,
// sentences with capitals and punctuation, lines of 60 to 90 characters. It
// compresses roughly like real documents, unlike random bytes.
std::vector<uint8_t> make_text(size_t size) {
  static constexpr const char* kSyllables[] = {"an", "re",  "to", "de", "in", "er", "on", "st",
                                               "ti", "al",  "le", "ra", "co", "me", "ve", "pro",
                                               "ly", "ing", "th", "ou", "se", "ca", "mi", "ble"};
  std::vector<std::string> vocabulary;
  uint64_t state = 0x7e47;
  for (int w = 0; w < 2000; ++w) {
    std::string word;
    const int syllables = 1 + static_cast<int>(splitmix64(state) % 3);
    for (int s = 0; s < syllables; ++s)
      word += kSyllables[splitmix64(state) % std::size(kSyllables)];
    vocabulary.push_back(word);
  }
  std::string text;
  text.reserve(size + 128);
  size_t line_length = 0;
  bool sentence_start = true;
  while (text.size() < size) {
    // Squaring a uniform draw favours the first words, as word frequencies do.
    const double u = static_cast<double>(splitmix64(state) >> 11) / 9007199254740992.0;
    std::string word =
        vocabulary[static_cast<size_t>(u * u * static_cast<double>(vocabulary.size()))];
    if (sentence_start) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    text += word;
    line_length += word.size();
    const uint64_t r = splitmix64(state);
    sentence_start = r % 12 == 0;
    if (sentence_start) text += r % 5 == 0 ? '?' : '.';
    if (line_length >= 60 + r % 31) {
      text += '\n';
      line_length = 0;
    } else {
      text += ' ';
      ++line_length;
    }
  }
  text.resize(size);
  return {text.begin(), text.end()};
}

const std::vector<uint8_t>& input(bool text) {
  static const std::vector<uint8_t> random_input = make_random(kInputSize);
  static const std::vector<uint8_t> text_input = make_text(kInputSize);
  return text ? text_input : random_input;
}

void set_label_and_bytes(benchmark::State& state, bool text) {
  state.SetLabel(text ? "text" : "random");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kInputSize));
}

void BM_ChunkBoundaries(benchmark::State& state) {
  const bool text = state.range(0) != 0;
  const std::span<const uint8_t> data(input(text));
  size_t chunks = 0;
  for (auto _ : state) {
    std::span<const uint8_t> rest = data;
    chunks = 0;
    while (!rest.empty()) {
      rest = rest.subspan(find_chunk_boundary(rest));
      ++chunks;
    }
    benchmark::DoNotOptimize(chunks);
  }
  state.counters["mean_chunk"] = static_cast<double>(data.size()) / static_cast<double>(chunks);
  set_label_and_bytes(state, text);
}

void BM_Blake3OneShot(benchmark::State& state) {
  const bool text = state.range(0) != 0;
  const auto& data = input(text);
  char hex[kHashHexLength];
  for (auto _ : state) {
    blake3_hex(data, hex);
    benchmark::DoNotOptimize(hex);
  }
  set_label_and_bytes(state, text);
}

// Compresses chunk-sized pieces, as the store does, rather than one 64 MiB frame.
void BM_ZstdCompressLevel3(benchmark::State& state) {
  const bool text = state.range(0) != 0;
  const std::span<const uint8_t> data(input(text));
  ZstdCompressor compressor;
  std::vector<uint8_t> frame;
  size_t compressed = 0;
  for (auto _ : state) {
    compressed = 0;
    for (size_t at = 0; at < data.size(); at += kAvgChunkSize) {
      if (!compressor.compress(data.subspan(at, std::min(kAvgChunkSize, data.size() - at)),
                               frame)) {
        state.SkipWithError("compression failed");
        return;
      }
      compressed += frame.size();
    }
    benchmark::DoNotOptimize(compressed);
  }
  state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(compressed);
  set_label_and_bytes(state, text);
}

BENCHMARK(BM_ChunkBoundaries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blake3OneShot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdCompressLevel3)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tidewell::storage

BENCHMARK_MAIN();
