// Capturing a file's current content as a new version. The file is read,
// chunked, hashed and its new objects written without the store's connection
// lock; the lock is held only for the transaction that records the rows, after
// the objects' folders are flushed. Orphan collection meanwhile leaves the
// capture's chunks alone. Runs of many files go through CaptureBatch
// (capture_batch.h), which shares one flush and one transaction among them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tidewell/common/result.h"
#include "tidewell/common/time.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/records.h"
#include "tidewell/storage/store.h"

namespace tidewell::storage {

// Asked between chunks (from the capturing thread); true ends the capture with
// kCaptureStopped, recording nothing of the file.
using CaptureStop = std::function<bool()>;

// Opens the file a capture reads, given its normalised path. Without one the
// path is opened as it is (links followed): a caller that knows the folder
// the path must stay inside opens it by a way without links below that
// folder (platform::open_beneath).
using CaptureOpen = std::function<Result<platform::OpenedFile>(const std::filesystem::path&)>;

// A new version of the file at `path`, or nothing when its content equals the
// latest stored version of that file (and that one is not a deletion marker).
Result<std::optional<VersionRecord>> capture_version(Store& store,
                                                     const std::filesystem::path& path,
                                                     const CaptureStop& stop = {},
                                                     const CaptureOpen& open = {});

// capture_version of a file the caller opened (through a folder it holds,
// without following a link), recorded under `path`, which is never opened:
// what is read is that open file, whatever the path leads to by now.
Result<std::optional<VersionRecord>> capture_opened_file(Store& store,
                                                         const std::filesystem::path& path,
                                                         const platform::OpenedFile& opened,
                                                         const CaptureStop& stop = {});

}  // namespace tidewell::storage
