// The chunks of one large file hashed, compressed and written on a few threads
// while the capturing thread reads and cuts the file. A run of captures lends
// threads from one budget, so its files together never use more than the run
// allows; captures on their own lend from one budget of the process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "capture_prepare.h"
#include "tidewell/common/result.h"

namespace tidewell::storage {

class ChunkThreadBudget {
 public:
  explicit ChunkThreadBudget(unsigned threads) : spare_(threads) {}
  ChunkThreadBudget(const ChunkThreadBudget&) = delete;
  ChunkThreadBudget& operator=(const ChunkThreadBudget&) = delete;

  // Up to wanted threads, or none when all are lent; each given back later.
  unsigned take(unsigned wanted);
  void give_back(unsigned threads);

 private:
  std::mutex mutex_;
  unsigned spare_;
};

// A file smaller than this is read on one thread: the threads' start and the
// hand-over of chunks cost more than they would save.
inline constexpr uint64_t kChunkThreadsFrom = uint64_t{8} << 20;
// More threads for one file would wait on its reading and cutting, which stays
// on one thread.
inline constexpr unsigned kChunkThreadsPerFile = 3;

// The threads working on one file's chunks. The capturing thread adds the
// chunks in file order as it cuts them; each is copied, so the chunker's
// buffer is free again at once. At most twice as many chunks as threads wait
// (each at most kMaxChunkSize bytes), so memory stays bounded however large
// the file.
class ChunkWorkers {
 public:
  ChunkWorkers(Store& store, PreparedFile& file, ObjectFlush flush, unsigned threads);
  ChunkWorkers(const ChunkWorkers&) = delete;
  ChunkWorkers& operator=(const ChunkWorkers&) = delete;
  // Drops the chunks not yet started and waits for the threads.
  ~ChunkWorkers();

  // Queues a copy of chunk; waits while too many wait. Fails with the first
  // error of any chunk so far, after which nothing more is started.
  Status add(std::span<const uint8_t> chunk);
  // Waits for every chunk; their results in file order, or the first error.
  Result<std::vector<PreparedChunk>> finish();

 private:
  struct Job {
    size_t ordinal = 0;
    std::vector<uint8_t> bytes;
  };
  void run();
  void stop_and_join();

  Store& store_;
  PreparedFile& file_;
  const ObjectFlush flush_;
  const size_t max_waiting_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable space_ready_;
  std::deque<Job> waiting_;
  std::vector<std::vector<uint8_t>> spare_buffers_;
  std::vector<std::optional<PreparedChunk>> results_;
  size_t added_ = 0;
  size_t done_ = 0;
  bool closing_ = false;
  std::optional<Error> error_;
  std::vector<std::jthread> threads_;
};

}  // namespace tidewell::storage
