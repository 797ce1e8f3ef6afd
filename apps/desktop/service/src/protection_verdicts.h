// Whether each file of a list is under protection, for one copy of the
// settings: the verdict of currently_protected, worked out once per folder for
// the folder's part of the path (below a root, inside the data root or an
// exclusion, an ignored folder name) and once per file for its own name, so
// that a list of 100,000 files does not compare every path with every root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tidewell/service/settings.h"
#include "tidewell/storage/file_lists.h"

namespace tidewell::service {

class ProtectionVerdicts {
 public:
  // The settings are kept by reference: they must outlive the verdicts.
  ProtectionVerdicts(const AppSettings& settings, const std::filesystem::path& data_root);

  bool currently_protected(const storage::TrackedFileFacts& facts);

 private:
  using Text = std::filesystem::path::string_type;
  using TextView = std::basic_string_view<std::filesystem::path::value_type>;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(TextView text) const { return std::hash<TextView>{}(text); }
  };
  enum class Folder {
    kOutside,     // no file in it is protected
    kInside,      // its files are protected unless their own name is ignored
    kJudgeWhole,  // a root, an exclusion or the data root lies below it
  };

  Folder judge_folder(const Text& folder) const;

  const AppSettings& settings_;
  const std::filesystem::path data_root_;
  std::unordered_map<Text, Folder, TextHash, std::equal_to<>> folders_;
};

}  // namespace tidewell::service
