/*
 * Times the gaps between ticks of a main-loop timeout and appends the long ones to a report file.
 * The probe owns that file, and its destructor removes the timeout before the file is closed.
 */
#include "stall_probe.h"

#include <glib.h>

#include <cerrno>

namespace tidewell::shell {

Result<std::unique_ptr<StallProbe>> StallProbe::start(const std::filesystem::path& report) {
  std::FILE* file = std::fopen(report.c_str(), "ae");
  if (file == nullptr) {
    return fail(Error::io(errno).context("open the stall report " + report.string()));
  }
  return std::make_unique<StallProbe>(file);
}

StallProbe::StallProbe(std::FILE* report) : report_(report), last_tick_us_(g_get_monotonic_time()) {
  source_ = g_timeout_add(
      kIntervalMs,
      [](gpointer self) -> gboolean {
        static_cast<StallProbe*>(self)->tick();
        return G_SOURCE_CONTINUE;
      },
      this);
}

StallProbe::~StallProbe() {
  if (source_ != 0) g_source_remove(source_);
}

void StallProbe::tick() {
  const long long now_us = g_get_monotonic_time();
  const long long gap_us = now_us - last_tick_us_;
  // Moved on before the early return, so a gap runs from the previous tick, not from the last one
  // reported.
  last_tick_us_ = now_us;
  // With 10 ms ticks the limit is 20000 us.
  if (gap_us < 2LL * kIntervalMs * 1000) return;
  // Flushed at once: the benchmark kills the program when it has measured.
  std::fprintf(report_.get(), "%lld %lld\n", now_us, gap_us);
  std::fflush(report_.get());
}

}  // namespace tidewell::shell
