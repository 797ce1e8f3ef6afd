// tidewell-walk-bench: how long walking the protected folders takes on trees
// of three shapes: a chain of nested folders 1,000 and 4,000 deep with one
// file at the bottom, and 20,000 ordinary folders (200 folders of 100, one
// file in each). For each it times the walk alone (the platform walker) and
// the collection of files as the baseline scan and the recovery rescan do it
// (the walker with the ignore test of every entry). Medians of --runs runs; a
// run that passes --limit seconds is stopped and reported as not finished.
// The last line of standard output is one JSON object with the figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tidewell/engine/ignore_policy.h"
#include "tidewell/engine/root_walk.h"
#include "tidewell/platform/testing/deep_folders.h"
#include "tidewell/platform/walker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace engine = tidewell::engine;
namespace platform = tidewell::platform;

constexpr const char* kUsage =
    "usage: tidewell-walk-bench [--runs N] [--limit SECONDS] [--dir DIR] [--only NAME]\n"
    "  --runs N         runs of each measurement (default 3)\n"
    "  --limit SECONDS  a run taking longer is stopped (default 120)\n"
    "  --dir DIR        where to make the scratch folder (default the temp folder)\n"
    "  --only NAME      one tree only: chain-1000, chain-4000 or folders-20000\n";

struct Options {
  int runs = 3;
  double limit_s = 120;
  fs::path dir = fs::temp_directory_path();
  std::string only;
};

// One test tree. main matches name against --only and uses it as the JSON key; expected_files is
// the exact count that collecting under root must give.
struct Tree {
  std::string name;
  fs::path root;
  size_t expected_files = 0;
};

// Since this never returns, callers can use a result straight after the check that calls it.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "tidewell-walk-bench: %s\n", why.c_str());
  std::exit(1);
}

// A path 4,000 folders deep needs at least 8,000 bytes (a separator and one byte of name per
// level), more than Linux's PATH_MAX of 4,096. The bottom file is therefore written through the
// folder's open descriptor, not by path.
Tree make_chain(const fs::path& base, size_t depth) {
  const std::string name = std::string("chain-").append(std::to_string(depth));
  Tree tree{name, base / name, 1};
  fs::create_directories(tree.root);
  auto deep = platform::testing::make_deep_folder(tree.root, depth, "d");
  if (!deep) die("make chain: " + deep.error().chain());
  auto written = platform::testing::write_file_in(deep->fd.get(), "bottom.txt", "bottom");
  if (!written) die("write bottom file: " + written.error().chain());
  return tree;
}

// With outer 200 and inner 100 the tree is named folders-20000 and holds 200 p folders, 20,000 q
// folders and 20,000 files, so the walk meets 40,200 entries below the root while only the files
// count as expected.
Tree make_folders(const fs::path& base, size_t outer, size_t inner) {
  Tree tree{std::string("folders-").append(std::to_string(outer * inner)), base / "folders",
            outer * inner};
  for (size_t i = 0; i < outer; ++i) {
    for (size_t j = 0; j < inner; ++j) {
      const fs::path folder = tree.root / std::string("p").append(std::to_string(i)) /
                              std::string("q").append(std::to_string(j));
      fs::create_directories(folder);
      // The temporary stream closes at the end of the statement, so a single file is open at a
      // time.
      std::ofstream(folder / "file.txt") << "x";
    }
  }
  return tree;
}

// When unfinished is set, ms may still hold earlier runs, but both figure functions test the flag
// first and leave those times out.
struct Timing {
  std::vector<double> ms;  // finished runs
  bool unfinished = false;
};

// Takes a copy because it sorts. The list must not be empty: n / 2 - 1 would wrap around.
// time_runs keeps to this by adding a time or setting unfinished. {5, 1, 3} gives 3 and {9, 1, 3,
// 5} gives (3 + 5) / 2 = 4.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs measure (which answers false when it was stopped at the deadline) up to
// runs times; one unfinished run ends the series.
template <class Measure>
Timing time_runs(const Options& options, Measure measure) {
  Timing timing;
  for (int run = 0; run < options.runs; ++run) {
    const auto start = Clock::now();
    // The limit holds for each run, not for the series. Going through a double keeps fractions:
    // 0.5 becomes half a second of clock ticks.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(options.limit_s));
    // Nothing interrupts a run from outside; measure has to call this predicate itself and return
    // false once it answers true.
    const bool finished = measure([deadline] { return Clock::now() >= deadline; });
    if (!finished) {
      timing.unfinished = true;
      return timing;
    }
    // The clock is read after measure has returned, so freeing its local results, such as the
    // collected file list, is part of the time.
    timing.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return timing;
}

std::string figure(const Timing& timing, const Options& options) {
  if (timing.unfinished) {
    char text[64];
    std::snprintf(text, sizeof text, "not finished in %.0f s", options.limit_s);
    return text;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f ms", median(timing.ms));
  return text;
}

std::string json_figure(const Timing& timing) {
  if (timing.unfinished) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", median(timing.ms));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) {
      // atoi gives 0 for text that is not a number; raising it to 1 ensures that median has a
      // value to work on.
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--limit" && has_value) {
      options.limit_s = std::atof(argv[++i]);
    } else if (arg == "--dir" && has_value) {
      options.dir = argv[++i];
    } else if (arg == "--only" && has_value) {
      options.only = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  // mkdtemp overwrites the six X characters in place, so it needs a writable string, which then
  // holds the real folder name.
  std::string pattern = (options.dir / "tidewell-walk-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    die("cannot make a scratch folder in " + options.dir.string());
  // canonical needs an existing path, hence after mkdtemp. It resolves symbolic links, so the tree
  // roots and data_root built on it start from the real location.
  const fs::path scratch = fs::canonical(pattern);
  const fs::path data_root = scratch / "data";
  fs::create_directories(data_root);

  const auto wanted = [&](const std::string& name) {
    return options.only.empty() || options.only == name;
  };
  std::vector<Tree> trees;
  if (wanted("chain-1000")) trees.push_back(make_chain(scratch, 1000));
  if (wanted("chain-4000")) trees.push_back(make_chain(scratch, 4000));
  if (wanted("folders-20000")) trees.push_back(make_folders(scratch, 200, 100));

  const engine::IgnorePolicy policy = engine::compose_ignore_policy(data_root, {});
  std::string json = "{";
  for (const Tree& tree : trees) {
    const Timing walk = time_runs(options, [&](auto past_deadline) {
      bool stopped = false;
      // The deadline is tested at every entry, so the walk time includes one clock read per entry.
      // The flag tells a stopped walk from a complete one, as walked is only checked for errors.
      auto walked = platform::walk_tree(tree.root, [&](const platform::WalkEntry&) {
        if (past_deadline()) {
          stopped = true;
          return platform::WalkAction::kStop;
        }
        return platform::WalkAction::kContinue;
      });
      if (!walked) die("walk " + tree.name + ": " + walked.error().chain());
      return !stopped;
    });
    const Timing collect = time_runs(options, [&](auto past_deadline) {
      engine::RootWalk found =
          engine::walk_roots({tree.root}, policy, engine::WalkedFiles::kRegularOnly, past_deadline);
      // This test must precede the count: a collection cut short may hold fewer files than
      // expected and would end the program instead of being reported as not finished.
      if (found.interrupted) return false;
      if (found.found.size() != tree.expected_files || !found.errors.empty()) {
        die(tree.name + ": found " + std::to_string(found.found.size()) + " files, " +
            std::to_string(found.errors.size()) + " errors");
      }
      return true;
    });
    std::printf("%-14s walk %-24s scan collection %s\n", tree.name.c_str(),
                figure(walk, options).c_str(), figure(collect, options).c_str());
    // Shows each tree's row as soon as it is measured, even when standard output is a pipe and
    // would be buffered.
    std::fflush(stdout);
    // Before the first tree json holds just the opening brace, so a size of 1 means no comma is
    // needed.
    if (json.size() > 1) json.append(",");
    json.append("\"").append(tree.name).append("\":{\"walk_ms\":").append(json_figure(walk));
    json.append(",\"collect_ms\":").append(json_figure(collect)).append("}");
  }
  json.append(",\"runs\":").append(std::to_string(options.runs)).append("}");

  // fs::remove deletes a folder only when it is empty, so the contents go first. A failure here
  // goes to standard error and leaves the figures and the exit status as they are.
  auto removed = platform::testing::remove_inside(scratch);
  if (!removed)
    std::fprintf(stderr, "remove %s: %s\n", scratch.c_str(), removed.error().chain().c_str());
  std::error_code ignored;
  fs::remove(scratch, ignored);
  std::printf("%s\n", json.c_str());
  return 0;
}
