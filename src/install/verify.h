// Checking an installed version against its file list, and removing the
// game's files from an install root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/progress.h"

namespace launcher::install {

struct VerifyReport {
  std::string version;
  // "Dunmarrow/Dunmarrow.exe is missing" first when the executable is not a
  // file, then "missing: {path}" / "changed: {path}" in file-list order.
  std::vector<std::string> problems;
  std::uint64_t file_count = 0;  // file-list entries examined
  bool no_file_list = false;     // the version folder has no files.json
  bool operator==(const VerifyReport&) const = default;
};

// Re-reads every file that root/versions/{version}/files.json names and
// reports the missing and changed ones; changes nothing. Polls the reporter's
// cancel flag once per file.
Result<VerifyReport> verify_version(const std::filesystem::path& root, std::string_view version,
                                    ProgressReporter& reporter);

// Deletes root/current (when it reads as a pointer), root/game-output.log,
// the version folders and staging leftovers of root/versions, and the
// partial downloads of root/downloads, and that folder when it is empty
// afterwards; then makes sure root/versions exists. Anything else, the
// player's files in a root that was a folder of theirs included, stays, and
// so do the launcher, its settings, log and lock. Goes on past failures and
// returns the first ("removing {path}").
Status remove_game_files(const std::filesystem::path& root);

}  // namespace launcher::install
