/*
 * Connects a forwarding SQLite VFS to two process-wide settings, a hook and a shared-memory flag,
 * which the setters change after registering it.
 */
#include "fault_vfs.h"

#include <sqlite3.h>

#include <atomic>

namespace tidewell::storage::testing {
namespace {

VfsHook& hook_slot() {
  static VfsHook hook;
  return hook;
}

std::atomic<bool> shared_memory_offered{true};

void register_once() {
  sql::ForwardingVfsHooks hooks;
  hooks.before_file_call = [](VfsOp op, std::string_view file_name) {
    // Looked up at each call, so a replaced hook also reaches connections already open through
    // this VFS.
    const VfsHook& hook = hook_slot();
    return hook ? hook(op, file_name) : SQLITE_OK;
  };
  hooks.offers_shared_memory = [] { return shared_memory_offered.load(); };
  sql::register_forwarding_vfs("tidewell-fault", std::move(hooks));
}

}  // namespace

void set_vfs_hook(VfsHook hook) {
  register_once();
  hook_slot() = std::move(hook);
}

void set_vfs_shared_memory(bool offered) {
  register_once();
  shared_memory_offered.store(offered);
}

}  // namespace tidewell::storage::testing
