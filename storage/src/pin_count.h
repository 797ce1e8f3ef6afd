// A pin counted without looking its version up, for the store's own reads of a
// version: they count the pin first and then read the version's rows, which a
// deletion can no longer remove, through the reader connection.
#pragma once

#include "tidewell/common/uuid.h"
#include "tidewell/storage/pins.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// Takes the pin lock alone. The id need not name a version.
VersionPin count_pin(Store& store, const Uuid& version_id);

}  // namespace tidewell::storage
