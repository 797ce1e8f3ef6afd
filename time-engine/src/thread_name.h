// Naming the calling thread for debuggers and process listings.
#pragma once

#include <string_view>

namespace tidewell::engine {

// The kernel keeps at most 15 characters of a thread's name; a longer name is
// cut to that many.
inline constexpr size_t kKernelThreadNameLength = 15;

// Sets the calling thread's kernel name to the first 15 characters of name.
void name_current_thread(std::string_view name);

}  // namespace tidewell::engine
