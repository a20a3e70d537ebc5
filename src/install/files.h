// The file-system calls of the install module that differ between platforms.
// A platform layer (files_posix.cpp, later files_win32.cpp) provides each of
// them; every failure is the system's error (Error::from_errno or the
// platform's equivalent) unless stated otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/unique_fd.h"

namespace launcher::install {

// Creates `path` as a new file for writing; fails if any entry of that name
// exists (a link is never followed). `executable` gives the file mode 0755
// instead of 0644 (the process's umask still applies); set-id and sticky bits
// are never set.
Result<UniqueFd> create_new_file(const std::filesystem::path& path, bool executable);
// Opens an existing regular file for reading, following links; folders,
// devices and FIFOs are refused as the system's error.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);
// The length in bytes of an open file.
Result<std::uint64_t> file_length(const UniqueFd& file);
// Reads up to `buffer.size()` bytes; 0 at the end of the file.
Result<std::size_t> read_some(const UniqueFd& file, std::span<std::byte> buffer);
// Reads up to `buffer.size()` bytes from `offset` without moving the file's
// position; 0 at or past the end of the file.
Result<std::size_t> read_at(const UniqueFd& file, std::uint64_t offset, std::span<std::byte> buffer);
// Starts writing the file's data to disk without waiting for it, so a later
// flush finds little left to do. Only a hint: failures are ignored.
void start_writeback(const UniqueFd& file);
// Flushes the file to disk and closes it; a failure of either is reported.
Status flush_and_close(UniqueFd file);
// How many files one extraction may keep open at once: a share of the
// process's open-file limit, at least 2 and at most 64.
std::size_t open_file_budget();

// Creates `path` with `contents`, replacing any file of that name, and flushes
// it to disk. The bytes go into a new file renamed over `path`, never into the
// file that had the name: that one may be another version's too, by a link.
// The folder is not flushed: callers flush it once they have written it all.
Status write_file_durably(const std::filesystem::path& path, std::string_view contents);

// Creates one new folder; fails if anything of that name exists.
Status create_folder(const std::filesystem::path& path);
// Creates the folder and any missing parents; an existing folder is fine.
Status make_folders(const std::filesystem::path& path);
// Whether `path` is a folder itself: links and junctions, even to folders, are
// not; a folder whose data the system keeps elsewhere (a cloud placeholder) is.
bool is_real_folder(const std::filesystem::path& path);
// Whether `path`, following links, is a regular file.
bool is_existing_file(const std::filesystem::path& path);
// Deletes `path` with everything below it; links inside are removed, never followed.
Status remove_tree(const std::filesystem::path& path);
// Deletes the folder when it is empty; one that still holds entries, or is
// missing, is left as it is without an error.
Status remove_folder_if_empty(const std::filesystem::path& path);
// Deletes one file; `not_found` errors keep IoCategory::not_found.
Status remove_file(const std::filesystem::path& path);
// How clone_link_or_copy gave `to` its bytes.
enum class SharedAs {
  clone,  // a file of its own that shares the source's blocks on disk until either is written (Btrfs, XFS, ReFS)
  link,   // the same file under a second name (ext4, NTFS)
  copy,   // a file of its own with the bytes written again (FAT, exFAT, another device)
};
// Makes `to` (which must not exist) hold the bytes of the file `from` at the
// least cost the file system allows: a clone where it can clone, else a hard
// link, else a copy. An existing `to` is refused, never replaced. A linked
// file is two names for one file: callers replace it by rename afterwards,
// never write into it, or they would change it under both names.
Result<SharedAs> clone_link_or_copy(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames a file or folder in one step, replacing a file at `to`.
Status rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// The file name as the ZIP library opens it: the system's bytes on Linux,
// UTF-8 in the long form on Windows (where the library turns it into UTF-16).
std::string zip_file_name(const std::filesystem::path& path);

}  // namespace launcher::install
