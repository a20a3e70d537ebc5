// The release folder (--out) as a whole: one run at a time writes into it,
// what an earlier run left behind, what it publishes now, and the files in it
// that no release names.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"
#include "manifest/manifest.h"
#include "news/news.h"

namespace release {

// An exclusive lock on the release folder, held until this is destroyed (or
// the process ends, however it ends): on Linux a lock on the folder itself, on
// Windows on a lock file beside it (Windows locks files, not folders), which
// is removed again when no other run has it open.
class FolderLock {
 public:
  FolderLock(launcher::UniqueFd fd, bool created, std::filesystem::path lock_file = {})
      : fd_(std::move(fd)), lock_file_(std::move(lock_file)), created_(created) {}
  FolderLock(FolderLock&& other) noexcept
      : fd_(std::move(other.fd_)), lock_file_(std::exchange(other.lock_file_, {})), created_(other.created_) {}
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Whether the folder did not exist before this run.
  bool created() const { return created_; }

 private:
  launcher::UniqueFd fd_;
  std::filesystem::path lock_file_;
  bool created_ = false;
};

// Creates `out` when missing and locks it (release_folder_lock_posix.cpp,
// release_folder_lock_win32.cpp). When another run holds the lock it
// says "another release is being written into OUT; waiting for it to finish"
// on standard error and waits; a signal ends the wait.
launcher::Result<FolderLock> lock_release_folder(const std::filesystem::path& out);

// Removes the temporary files (".tmp…") an interrupted run left in `out`,
// saying so for each on standard error. Called under the lock.
launcher::Status remove_leftovers(const std::filesystem::path& out);

// What `out` publishes now.
struct Published {
  std::optional<launcher::manifest::Manifest> manifest;  // none without a manifest the launcher reads
  std::optional<std::string> manifest_problem;           // why a manifest.json there is not read
  bool is_signed = false;
  std::optional<std::string> news_text;
  std::optional<launcher::news::News> news;  // news.json as the launcher reads it
};
launcher::Result<Published> read_published(const std::filesystem::path& out);

// The files under `out` (paths relative to it, with "/" separators) that are
// not in `named` and do not begin with ".tmp".
launcher::Result<std::vector<std::string>> stray_files(const std::filesystem::path& out,
                                                       const std::set<std::string>& named);
// Whether the file holds a PEM or OpenSSH private key.
bool looks_like_private_key(const std::filesystem::path& file);

// Whether `inner` is `outer` or lies inside it (both resolved, links included).
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace release
