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

// Deletes root/current, root/game-output.log, root/versions and
// root/downloads, then re-creates root/versions empty. Goes on past failures
// and returns the first ("removing {path}"); the launcher, its settings, log
// and lock stay.
Status remove_game_files(const std::filesystem::path& root);

}  // namespace launcher::install
