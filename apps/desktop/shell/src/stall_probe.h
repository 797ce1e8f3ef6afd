// A measure of how long the main loop goes without turning: a 10 ms timeout on
// the main context whose gaps are timed. Every gap of at least twice the
// interval is appended to a file as one line "END_US GAP_US" (the monotonic
// clock's microseconds at the tick that ended the gap, and the gap itself), so
// a benchmark can take the longest stall within any span it timed on the same
// clock. Only test builds turn it on. Internal to the shell; main thread only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "tidewell/common/result.h"

namespace tidewell::shell {

class StallProbe {
 public:
  static constexpr unsigned kIntervalMs = 10;

  // Opens (appending) the report file and adds the timeout to the default
  // main context; the timeout goes with the probe.
  static Result<std::unique_ptr<StallProbe>> start(const std::filesystem::path& report);

  explicit StallProbe(std::FILE* report);
  ~StallProbe();
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

 private:
  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  void tick();

  std::unique_ptr<std::FILE, CloseFile> report_;
  long long last_tick_us_;
  unsigned source_ = 0;
};

}  // namespace tidewell::shell
