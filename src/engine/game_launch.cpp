/*
 * Starts a game version from the install root, falls back at most once to the pointer's previous
 * version, and tells whether games run and which version folders they come from. Both start
 * attempts go through one helper, which prints the process id only on success. Nothing is kept
 * between calls.
 */
#include "engine/game_launch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "core/utf8.h"
#include "engine/game_probe.h"

namespace launcher::engine {

namespace {

Result<LaunchedGame> start(const std::filesystem::path& root, std::string_view version,
                           std::span<const std::string> args) {
  Result<system::GameProcess> process = system::spawn_game(root, version, args);
  if (!process) return fail(process.error());
  fmt::print(stderr, "Starting Dunmarrow {} (PID {}).\n", version, process->pid());
  std::fflush(stderr);
  return LaunchedGame{std::move(*process), std::string(version)};
}

}  // namespace

Result<LaunchedGame> launch_with_fallback(const std::filesystem::path& root, const install::Pointer& pointer,
                                          std::string_view version, std::span<const std::string> args) {
  Result<LaunchedGame> first = start(root, version, args);
  if (first) return first;
  // `previous` is tested for presence before it is dereferenced. Without another usable version,
  // the first error goes back unchanged.
  if (!pointer.previous || *pointer.previous == version || !install::is_usable_version(root, *pointer.previous))
    return first;
  fmt::print(stderr, "Could not launch {}: {}. Trying previous version {}.\n", version, first.error().chain_text(),
             *pointer.previous);
  std::fflush(stderr);
  // This result replaces the first one, so the first failure survives only in the line printed
  // above.
  return start(root, *pointer.previous, args);
}

bool is_game_running(const std::filesystem::path& root, const system::GameProcess* watched) {
  if (!system::find_running_games(root).empty()) return true;
  // `valid()` comes first because the POSIX probe uses the pid without checking it.
  return watched != nullptr && watched->valid() && game_still_running(*watched);
}

std::vector<std::string> running_version_folders(const std::filesystem::path& root,
                                                 std::span<const std::filesystem::path> executables) {
  std::vector<std::string> folders;
  std::filesystem::path versions = root / "versions";
  for (const std::filesystem::path& exe : executables) {
    std::filesystem::path relative = exe.lexically_relative(versions);
    // Under /g/versions, the path /g/versions/1.2/bin/game becomes 1.2/bin/game and yields "1.2";
    // /g/other/game becomes ../../other/game's kind of path, starting with "..", and is skipped.
    if (relative.empty() || relative == "." || *relative.begin() == "..") continue;
    std::string folder = path_text(*relative.begin());
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace launcher::engine
