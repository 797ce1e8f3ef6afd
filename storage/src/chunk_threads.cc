/*
 * Spreads one file's chunks over worker threads and gathers the results in file order. The
 * capturing thread queues copies through add, the workers take them oldest first and store each
 * with prepare_chunk, and finish waits for the last one. One mutex guards the queue, results,
 * counters and first error, and also the file's shared hold.
 */
#include "chunk_threads.h"

#include <algorithm>
#include <string>
#include <utility>

#include "capture_slots.h"
#include "tidewell/platform/thread_name.h"
#include "tidewell/platform/thread_start.h"

namespace tidewell::storage {

// Never waits: with 2 spare, a request for 3 gets 2 and the next gets 0.
unsigned ChunkThreadBudget::take(unsigned wanted) {
  std::lock_guard lock(mutex_);
  const unsigned granted = std::min(wanted, spare_);
  spare_ -= granted;
  return granted;
}

void ChunkThreadBudget::give_back(unsigned threads) {
  std::lock_guard lock(mutex_);
  spare_ += threads;
}

ChunkWorkers::ChunkWorkers(Store& store, PreparedFile& file, ObjectFlush flush, unsigned threads)
    : store_(store), file_(file), flush_(flush), max_waiting_(2 * std::max(1u, threads)) {
  // The workers work for the thread that made them and go by its name, which
  // Linux hands down and Windows does not.
  const std::string name = platform::current_thread_name();
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    threads_.emplace_back(platform::thread_body(name, store_.log(), [this] { run(); }));
  }
}

ChunkWorkers::~ChunkWorkers() { stop_and_join(); }

// The mutex is released before the join because a worker in mid-chunk must lock it again to record
// its result and see closing_.
void ChunkWorkers::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    waiting_.clear();
  }
  work_ready_.notify_all();
  space_ready_.notify_all();
  threads_.clear();  // joins
}

Status ChunkWorkers::add(std::span<const uint8_t> chunk) {
  std::unique_lock lock(mutex_);
  space_ready_.wait(lock, [&] { return error_ || waiting_.size() < max_waiting_; });
  if (error_) return fail(*error_);
  // The ordinal is the index of the empty result appended below, so chunks may finish in any
  // order.
  Job job{added_++, {}};
  if (!spare_buffers_.empty()) {
    job.bytes = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
  }
  job.bytes.assign(chunk.begin(), chunk.end());
  results_.emplace_back();
  waiting_.push_back(std::move(job));
  lock.unlock();
  work_ready_.notify_one();
  return {};
}

Result<std::vector<PreparedChunk>> ChunkWorkers::finish() {
  {
    std::unique_lock lock(mutex_);
    // With nothing added both counts are 0, so this passes at once and the list is empty.
    space_ready_.wait(lock, [&] { return error_ || done_ == added_; });
  }
  stop_and_join();
  if (error_) return fail(std::move(*error_));
  std::vector<PreparedChunk> chunks;
  chunks.reserve(results_.size());
  for (std::optional<PreparedChunk>& result : results_) chunks.push_back(std::move(*result));
  return chunks;
}

void ChunkWorkers::run() {
  auto slot = store_.capture_slots().acquire();
  std::unique_lock lock(mutex_);
  if (!slot) {
    if (!error_) error_ = std::move(slot.error());
    space_ready_.notify_all();
    return;
  }
  for (;;) {
    work_ready_.wait(lock, [&] { return closing_ || error_ || !waiting_.empty(); });
    if (closing_ || error_) return;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    space_ready_.notify_one();

    // Runs unlocked, since prepare_chunk locks this same mutex to register the hash.
    auto prepared = prepare_chunk(store_, **slot, job.bytes, flush_, file_.hold, &mutex_);

    lock.lock();
    if (prepared) {
      results_[job.ordinal] = std::move(*prepared);
    } else if (!error_) {
      error_ = std::move(prepared.error());
    }
    ++done_;
    // Returns the buffer so that add can reuse its capacity.
    spare_buffers_.push_back(std::move(job.bytes));
    space_ready_.notify_all();
  }
}

}  // namespace tidewell::storage
