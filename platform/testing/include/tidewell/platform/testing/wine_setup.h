// What the Windows tests do differently when they run under Wine, whose
// ReadDirectoryChangesW is not Windows': used only to set tests up, never by
// the program itself.
#pragma once

#include <filesystem>

namespace tidewell::platform::testing {

// True when ntdll is Wine's (it exports wine_get_version).
bool running_under_wine();

// Wine watches a folder that existed before a recursive watch began only once
// something has listed it: under Wine this lists every folder below root;
// elsewhere it does nothing.
void list_folders_for_wine(const std::filesystem::path& root);

}  // namespace tidewell::platform::testing
