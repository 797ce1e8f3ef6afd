// The operating system's random source, for the identifiers common/ makes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tidewell {

// Fills out with size random bytes from the system's source, which cannot fail
// on a running system: a failure ends the process.
void read_system_random(uint8_t* out, size_t size);

// Changes in a child process that fork() made, which starts with copies of its
// parent's buffers of random bytes and must not hand out the same ones.
unsigned process_generation();

}  // namespace tidewell
