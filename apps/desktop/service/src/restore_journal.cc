/*
 * Keeps a small text entry for each restore under way, naming the folder it writes into and the
 * files it makes there, so that cleaning can remove what a crash left. record writes the entry,
 * the destructor drops it once the restore is over, and clean_restore_leftovers works through
 * those that survived. Writer and reader share one line format, so line_of and parse_entry must
 * change together. A leftover is removed only when its folder has the recorded identity and the
 * file does too, or was recorded without one and is still empty.
 */
#include "tidewell/service/restore_journal.h"

#include <cerrno>
#include <sstream>
#include <utility>

#include "tidewell/common/hex.h"
#include "tidewell/common/path_bytes.h"
#include "tidewell/common/uuid.h"
#include "tidewell/platform/file.h"
#include "tidewell/storage/paths.h"

namespace tidewell::service {

namespace {

// parse_entry compares this line whole. With another text here, entries already on disk no longer
// parse, and cleaning drops them without removing the files they name.
constexpr const char* kFirstLine = "tidewell restore journal 1";
constexpr const char* kEntryExtension = ".entry";
// An entry being rewritten; it becomes the entry by rename, so a crash leaves
// either the old entry or the new one whole.
constexpr const char* kPartialExtension = ".partial";

// Names may hold spaces or line breaks, which would split a line's fields. In hex a name stays one
// field: "a b" becomes 612062.
std::string hex_of(const std::string& bytes) {
  return to_hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// parse_entry reads these words back, so a new kind needs a word in both places.
const char* kind_word(RestoreLeftover kind) {
  return kind == RestoreLeftover::kTemporary ? "temporary" : "placeholder";
}

// "<word> <device> <inode> <birth> <hex of name>"; zeros for an identity not
// yet known (no file has inode 0).
std::string line_of(const std::string& word, const std::optional<platform::FileIdentity>& id,
                    const std::string& name) {
  const platform::FileIdentity shown = id.value_or(platform::FileIdentity{});
  // A temporary "a b" on device 5 with inode 9 and birth 7 gives "temporary 5 9 7 612062"; before
  // its identity is known, "temporary 0 0 0 612062".
  return word + " " + std::to_string(shown.device) + " " + std::to_string(shown.inode) + " " +
         std::to_string(shown.birth_ns) + " " + hex_of(name) + "\n";
}

// The file names here have passed parse_entry's checks, so each is a plain name directly inside
// folder.
struct ParsedEntry {
  fs::path folder;
  platform::FileIdentity folder_identity;
  std::vector<JournalledFile> files;
};

// Accepts an entry whole or not at all: one bad line gives nullopt, so cleaning never acts on part
// of a damaged entry.
std::optional<ParsedEntry> parse_entry(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) return std::nullopt;
  ParsedEntry entry;
  bool have_folder = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word, hex;
    platform::FileIdentity id;
    if (!(fields >> word >> id.device >> id.inode >> id.birth_ns >> hex)) return std::nullopt;
    const auto bytes = from_hex(hex);
    if (!bytes || bytes->empty()) return std::nullopt;
    std::string name(bytes->begin(), bytes->end());
    // A second "folder" line skips this branch, matches neither kind below and refuses the entry.
    if (word == "folder" && !have_folder) {
      entry.folder = path_from_bytes(name);
      entry.folder_identity = id;
      have_folder = true;
      continue;
    }
    JournalledFile file;
    if (word == "temporary") {
      file.kind = RestoreLeftover::kTemporary;
    } else if (word == "placeholder") {
      file.kind = RestoreLeftover::kPlaceholder;
    } else {
      return std::nullopt;
    }
    // A name with a separator would reach outside the journalled folder.
    if (name.find('/') != std::string::npos || name.find(kPathSeparator) != std::string::npos ||
        name == "." || name == "..") {
      return std::nullopt;
    }
    file.name = std::move(name);
    // Inode 0 stands for an identity not yet known. Left unset, it makes is_ours judge the file by
    // its size.
    if (id.inode != 0) file.identity = id;
    entry.files.push_back(std::move(file));
  }
  if (!have_folder) return std::nullopt;
  return entry;
}

void report(const Log& log, const std::string& what, const Error& error) {
  log.warning("Tidewell restore cleanup: " + what + ": " + error.chain());
}

// Whether the entry `file` names in folder is still the file the restore made.
Result<bool> is_ours(const platform::HeldFolder& folder, const JournalledFile& file) {
  // A failed look is passed on as an error, not as false: false would let the entry go while the
  // file may still be there.
  TW_ASSIGN_OR_RETURN(const auto found, folder.look(file.name));
  if (!found || found->type != platform::FileType::kRegular) return false;
  if (!file.identity) {
    // Made but not yet recorded: the restore records a file before it writes
    // into it.
    return found->size == 0;
  }
  // The name alone proves nothing, since another file may have taken it; that one has another
  // identity and is kept.
  TW_ASSIGN_OR_RETURN(const auto identity, folder.identify(file.name));
  return identity && *identity == *file.identity;
}

// True when the entry is done with: its files are gone or not ours.
bool clean_entry(const ParsedEntry& entry, const Log& log) {
  auto folder = platform::HeldFolder::open(entry.folder);
  if (!folder) {
    // With the folder gone there is nothing left to remove at this path. Other failures may pass,
    // so they keep the entry for another cleaning.
    if (folder.error().is_io(ENOENT) || folder.error().is_io(ENOTDIR)) return true;
    report(log, "open folder " + storage::path_display(entry.folder), folder.error());
    return false;
  }
  // Another folder in its place now: ours went with the old one, wherever that is.
  if (folder->identity() != entry.folder_identity) return true;
  // One failure does not stop the loop. It only keeps the entry, and in the next cleaning the
  // files already removed count as not ours.
  bool done = true;
  for (const JournalledFile& file : entry.files) {
    const fs::path shown = entry.folder / path_from_bytes(file.name);
    auto ours = is_ours(*folder, file);
    if (!ours) {
      report(log, "look at " + storage::path_display(shown), ours.error());
      done = false;
      continue;
    }
    if (!*ours) continue;
    // Removal goes through the opened folder, whose identity was checked above; the path in shown
    // serves only the messages. A file already gone is as good as removed.
    if (auto removed = folder->remove(file.name); !removed && !removed.error().is_io(ENOENT)) {
      report(log, "remove " + storage::path_display(shown), removed.error());
      done = false;
    }
  }
  return done;
}

}  // namespace

// Cleaning looks only here, while begin takes the folder it is given, so callers must pass this
// path to begin.
fs::path restore_journal_folder(const fs::path& app_data_folder) {
  return app_data_folder / "restores-in-progress";
}

// Writes no entry yet: the file appears with the first record, and a value dropped before that
// removes nothing.
Result<RestoreJournalEntry> RestoreJournalEntry::begin(const fs::path& journal_folder,
                                                       const platform::HeldFolder& folder) {
  TW_RETURN_IF_ERROR_CTX(platform::create_directories(journal_folder),
                         "create the journal of restores " + storage::path_display(journal_folder));
  return RestoreJournalEntry(journal_folder / (Uuid::random_v4().to_string() + kEntryExtension),
                             folder.path(), folder.identity());
}

// written_ moves over as well, so the emptied value's destructor does not remove the entry the new
// value now answers for.
RestoreJournalEntry::RestoreJournalEntry(RestoreJournalEntry&& other) noexcept
    : entry_path_(std::exchange(other.entry_path_, fs::path())),
      folder_(std::move(other.folder_)),
      folder_identity_(other.folder_identity_),
      files_(std::move(other.files_)),
      written_(std::exchange(other.written_, false)) {}

RestoreJournalEntry::~RestoreJournalEntry() {
  // Not flushed: an entry that survives a crash names files that are gone or
  // no longer ours, which cleaning leaves alone.
  if (written_) (void)platform::remove_file(entry_path_);
}

// Rewrites the whole entry on each call. A file is recorded before it exists, without an identity,
// and again once it has one; the second call replaces the first by name, leaving one line for it.
Status RestoreJournalEntry::record(const JournalledFile& file) {
  bool updated = false;
  for (JournalledFile& known : files_) {
    if (known.name == file.name) {
      known = file;
      updated = true;
    }
  }
  if (!updated) files_.push_back(file);

  std::string text =
      std::string(kFirstLine) + "\n" + line_of("folder", folder_identity_, path_bytes(folder_));
  for (const JournalledFile& known : files_) {
    text += line_of(kind_word(known.kind), known.identity, known.name);
  }
  fs::path partial = entry_path_;
  partial.replace_extension(kPartialExtension);
  // The steps share one failure path, which removes the partial file. One left by an earlier
  // attempt must go first, as the exclusive create refuses an existing name.
  auto written = [&]() -> Status {
    (void)platform::remove_file(partial);
    // It names the user's files and folders: nobody else's business.
    TW_ASSIGN_OR_RETURN(platform::UniqueFd fd, platform::create_exclusive(partial, 0600));
    TW_RETURN_IF_ERROR(platform::write_all(
        fd.get(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    // Flushed before the rename, or a crash could leave the entry's name on content that never
    // reached the disk.
    TW_RETURN_IF_ERROR(platform::sync_fd(fd.get()));
    TW_RETURN_IF_ERROR(fd.close());
    return platform::replace_file_atomically(partial, entry_path_);
  }();
  if (!written) {
    (void)platform::remove_file(partial);
    return fail(
        std::move(written.error())
            .context("record the restore in its journal " + storage::path_display(entry_path_)));
  }
  written_ = true;
  return {};
}

// Must run while no restore is under way: it cannot tell a live entry from one left by a crash.
void clean_restore_leftovers(const fs::path& app_data_folder, const Log& log) {
  const fs::path journal = restore_journal_folder(app_data_folder);
  std::error_code error;
  fs::directory_iterator it(journal, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory) {
      report(log, "read " + storage::path_display(journal), Error::io(error));
    }
    return;
  }
  // Listed in full first, because the loop below removes files from this same folder.
  std::vector<fs::path> entries;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    entries.push_back(it->path());
  }
  for (const fs::path& path : entries) {
    if (path.extension() == kPartialExtension) {
      (void)platform::remove_file(path);
      continue;
    }
    if (path.extension() != kEntryExtension) continue;
    auto text = platform::read_file(path);
    if (!text) {
      report(log, "read " + storage::path_display(path), text.error());
      continue;
    }
    const auto entry = parse_entry(std::string(text->begin(), text->end()));
    if (!entry) {
      report(log, "journal entry " + storage::path_display(path),
             Error::message("not a journal entry of this program"));
      (void)platform::remove_file(path);
      continue;
    }
    // The entry goes last, so a crash before this point only means the same checks are made again.
    if (clean_entry(*entry, log)) (void)platform::remove_file(path);
  }
}

}  // namespace tidewell::service
