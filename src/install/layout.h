// The install root: one folder per installed version under "versions", the
// pointer file "current" naming the current and the previous version, and a
// file list ("files.json") per version.
//
// A version is built in a ".staging-" folder, moved into place by one rename,
// and only then named by the pointer, which is replaced in one step. Whatever
// moment the process dies at, the pointer names only versions that were
// complete when it was written, and leftovers carry names that mark them for
// the next clean-up. Not thread-safe: one operation at a time per root (the
// instance lock keeps other launchers out).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "install/archive.h"

namespace launcher::install {

// Prefix of every transient folder in "versions"; the clean-up removes them.
inline constexpr std::string_view STAGING_PREFIX = ".staging-";

// 1 to 64 bytes of dot-separated, non-empty runs of ASCII digits.
bool is_valid_version(std::string_view version);
// root/versions/{version}
std::filesystem::path version_folder(const std::filesystem::path& root, std::string_view version);
// A valid version whose game executable exists and is a file (following links).
bool is_usable_version(const std::filesystem::path& root, std::string_view version);

struct Pointer {
  std::string current;
  std::optional<std::string> previous;
  bool operator==(const Pointer&) const = default;
};

// The version the player gets: the pointer's current version when usable,
// else its previous one when usable, else none (also with no pointer).
std::optional<std::string> version_in_use(const std::filesystem::path& root, const std::optional<Pointer>& pointer);

// The byte-exact written form: {"current":"V","previous":"P"|null} and a line feed.
std::string pointer_text(const Pointer& pointer);
// Reads the tolerant form (any key order and spacing, unknown keys, or the
// array [current, previous]); a version text breaking the rule gives
// "invalid installed pointer".
Result<Pointer> parse_pointer(std::string_view text);
// Reads root/current; a missing file is the system's not-found error.
Result<Pointer> read_pointer(const std::filesystem::path& root);
// Replaces root/current in one step with {version, previous}; `previous` is
// dropped when equal to `version`. Fails with "new installation has no game
// executable" unless `version` is usable.
Result<Pointer> write_pointer(const std::filesystem::path& root, std::string_view version,
                              const std::optional<std::string>& previous);

struct FileList {
  std::uint32_t schema = 1;
  std::vector<FileEntry> files;
  bool operator==(const FileList&) const = default;
};

inline constexpr std::string_view FILE_LIST_NAME = "files.json";

// Compact JSON, no spaces or line breaks, keys in record order, no final line feed.
std::string file_list_text(const FileList& list);
// Both keys of the list and all three of every entry are required.
Result<FileList> parse_file_list(std::string_view text);

// Moves the staged `contents` folder to root/versions/{version}, setting an
// existing copy aside first and deleting it afterwards.
Status place_version(const std::filesystem::path& root, const std::filesystem::path& contents,
                     std::string_view version);

// Whether the entry of root/versions at `entry` is one the launcher made: a
// real folder (not a link or a file) named as a version or beginning with
// the staging prefix. Clean-ups remove nothing else, since the install root
// may be a folder that holds the player's own files.
bool is_own_version_entry(const std::filesystem::path& entry);

// Deletes the folder root/versions/{version}. It is first moved aside under a
// ".staging-" name in one rename: a removal cut short (a crash, a file that
// cannot be deleted) must never leave a partial folder under the version's
// name, which would pass for installed while its executable survived. What
// is left aside goes with the next clean-up. Fails with the rename's error
// (nothing deleted) or the deletion's.
Status remove_version_folder(const std::filesystem::path& root, std::string_view version);

// Removes every version folder of root/versions that the pointer does not
// name and `keep` does not list (through remove_version_folder), and every
// ".staging-" leftover. Links, plain files and other names are never touched;
// a folder that cannot be removed is logged and skipped. Only a failure to
// list the folder is an error.
Status prune_versions(const std::filesystem::path& root, const Pointer& pointer, const std::vector<std::string>& keep);

}  // namespace launcher::install
