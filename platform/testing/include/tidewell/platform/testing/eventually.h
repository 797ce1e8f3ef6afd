// Waiting in a test for what other threads do: a condition polled until it
// holds, and a count of a worker's steps that must move on after a while.
// Only a failing test waits out a whole deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace tidewell::platform::testing {

inline constexpr std::chrono::milliseconds kEventuallyDeadline{30'000};

// Polls condition every 10 ms until it holds or deadline has gone by; true
// when it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = kEventuallyDeadline);

// Waits until wait has gone by, and then until counter (bumped at the end of
// each of a worker's steps) has gone up twice more: the step that ended last
// began after the wait. A test that proves that something did not happen
// asserts after this rather than after a sleep, which a loaded machine may
// spend without the worker ever looking. False when the worker did not get
// that far within deadline after the wait.
bool a_step_ends_after(const std::atomic<uint64_t>& counter, std::chrono::milliseconds wait,
                       std::chrono::milliseconds deadline = kEventuallyDeadline);

}  // namespace tidewell::platform::testing
