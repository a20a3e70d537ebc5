/*
 * Walks a game folder and turns it into the sorted list of entries its archive will hold, refusing
 * what the launcher would refuse. Each path passes the exclude patterns first, then the checks of
 * its name, then the look at its type and size. Names at fault are gathered and reported together,
 * while a failure to read the folder ends the walk at once. The limits on entry count and expanded
 * size are tested last, on the complete list.
 */
#include "release/game_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/utf8.h"
#include "install/archive.h"
#include "install/case_clash.h"
#include "release/glob.h"

namespace fs = std::filesystem;
using launcher::fail;
using launcher::Result;
using launcher::Status;

namespace release {

namespace {

// Names as the archive holds them: UTF-8 with "/" on every system (the
// narrow form of a Windows path is its code page's).
std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

bool excluded(std::string_view relative, std::string_view name, std::span<const std::string> excludes) {
  for (const std::string& pattern : excludes) {
    // A pattern with a "/" is held against the path from the game folder, one without against the
    // last name alone, so that it applies at any depth.
    const bool whole_path = pattern.find('/') != std::string::npos;
    if (glob_matches(pattern, whole_path ? relative : name)) return true;
  }
  return false;
}

}  // namespace

Result<GameListing> list_game(const fs::path& game, std::span<const std::string> excludes) {
  std::error_code ec;
  if (!fs::is_directory(game, ec)) return fail(fmt::format("{} is not a folder", game.string()));
  // The link itself is looked at, not its target: a game executable that is a symbolic link is
  // refused.
  if (!fs::is_regular_file(fs::symlink_status(game / GAME_EXE, ec)))
    return fail(fmt::format("{} has no {} file; the launcher would refuse the release", game.string(), GAME_EXE));

  GameListing listing;
  std::vector<std::string> problems;

  // The top folder is an entry of its own and counts towards the entry limit.
  listing.entries.push_back({game, std::string(TOP) + "/", true, false, 0});
  fs::recursive_directory_iterator it(game, fs::directory_options::none, ec);
  if (ec) return fail(launcher::Error::from_error_code(ec).wrap(fmt::format("listing {}", game.string())));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(launcher::Error::from_error_code(ec).wrap(fmt::format("listing {}", game.string())));
    const fs::path& path = it->path();
    const std::string relative = utf8_of(path.lexically_relative(game));
    if (excluded(relative, utf8_of(path.filename()), excludes)) {
      ++listing.excluded;
      // An excluded folder is not entered, so it adds one to the count however much it holds.
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    const std::string name = std::string(TOP) + "/" + relative;
    // Comes before the path check, and the message carries a repaired form of the name so that the
    // error text stays valid UTF-8.
    if (!launcher::is_valid_utf8(name)) {
      problems.push_back(fmt::format("\"{}\": not UTF-8 (non-UTF-8 archive path)", launcher::to_valid_utf8(relative)));
      continue;
    }
    // Before the file is looked at: on Windows a device name such as
    // "aux.cfg" names the device, not the file.
    if (Result<fs::path> checked = launcher::install::check_archive_path(name); !checked) {
      problems.push_back(fmt::format("\"{}\": {}", relative, checked.error().chain_text()));
      it.disable_recursion_pending();  // what a refused folder holds is refused with it
      continue;
    }
    // Does not follow links, so a link to a file or folder ends up among the problems below
    // instead of being packed as its target.
    fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(launcher::Error::from_error_code(ec).wrap(fmt::format("reading {}", path.string())));
    if (fs::is_directory(status)) {
      // Folder names end in "/", which marks them in the archive and matters for the sorting
      // below.
      listing.entries.push_back({path, name + "/", true, false, 0});
    } else if (fs::is_regular_file(status)) {
      std::uint64_t size = it->file_size(ec);
      if (ec) return fail(launcher::Error::from_error_code(ec).wrap(fmt::format("reading {}", path.string())));
      bool exec_bits = (status.permissions() &
                        (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
      // The game itself is marked executable even where the file system gives it no such bit. Only
      // the one directly in the game folder counts, as the whole relative path is compared.
      bool is_game = relative == GAME_EXE;
      listing.entries.push_back({path, name, false, exec_bits || is_game, size});
      // Saturates instead of wrapping: anything past the limit is refused below.
      listing.expanded_size = size > UINT64_MAX - listing.expanded_size ? UINT64_MAX : listing.expanded_size + size;
    } else {
      problems.push_back(fmt::format("\"{}\": a link or device (links and devices cannot be released)", relative));
      continue;
    }
  }
  // A folder's name with its "/" is a prefix of everything in it, so each folder sorts before its
  // contents.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // The launcher refuses, on every system, a name that differs from an
  // earlier one only in letter case; it unpacks the entries in this order.
  launcher::install::CaseClashCheck cases;
  for (const Entry& e : listing.entries) {
    if (Status added = cases.add(e.name); !added) {
      // Cuts off the top folder and its "/", so that problems are named as they lie in the game
      // folder.
      std::string_view relative = std::string_view(e.name).substr(TOP.size() + 1);
      if (relative.ends_with('/')) relative.remove_suffix(1);
      problems.push_back(fmt::format("\"{}\": {}", relative, added.error().chain_text()));
    }
  }
  // Sorted, because the walk meets files in no fixed order and the case clashes were added after
  // it.
  if (!problems.empty()) {
    std::sort(problems.begin(), problems.end());
    std::string text = fmt::format("the launcher would refuse {} {} of the game folder {}:", problems.size(),
                                   problems.size() == 1 ? "file" : "files", game.string());
    for (const std::string& p : problems) text += "\n  " + p;
    return fail(std::move(text));
  }
  if (listing.entries.size() > launcher::install::MAX_ARCHIVE_ENTRIES)
    return fail(fmt::format(
        "{} makes an archive of {} entries (files and folders, {}/ included); the launcher takes at most {} "
        "(too many archive entries)",
        game.string(), listing.entries.size(), TOP, launcher::install::MAX_ARCHIVE_ENTRIES));
  if (listing.expanded_size > launcher::install::MAX_EXPANDED_SIZE)
    return fail(fmt::format("{} holds {} bytes; the launcher unpacks at most {} (expanded archive too large)",
                            game.string(), listing.expanded_size, launcher::install::MAX_EXPANDED_SIZE));
  return listing;
}

}  // namespace release
