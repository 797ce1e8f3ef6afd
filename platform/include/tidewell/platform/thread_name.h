// Naming the calling thread for debuggers and process listings. Our own
// records keep a thread's full name; the kernel keeps only its first 15
// characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::platform {

inline constexpr size_t kKernelThreadNameLength = 15;

// Sets the calling thread's kernel name to the first 15 characters of name.
void name_current_thread(std::string_view name);

// The calling thread's kernel name.
std::string current_thread_name();
// The kernel names of this process's threads, one per running thread.
std::vector<std::string> process_thread_names();

}  // namespace tidewell::platform
