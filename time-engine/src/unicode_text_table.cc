#include "lower_case_table.h"
#include "tidewell/engine/unicode_text.h"

namespace tidewell::engine {

// No ICU here, and the system's own lowering misses mappings the program's
// matching relies on (capital sharp s, dotted capital I, final sigma).
std::string lower_case_text(std::string_view text) { return lower_case_by_table(text); }

}  // namespace tidewell::engine
