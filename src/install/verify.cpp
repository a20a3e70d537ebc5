#include "install/verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "core/sha256.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "download/download.h"
#include "install/files.h"
#include "install/io_pattern.h"
#include "install/layout.h"

namespace launcher::install {
namespace {

constexpr std::size_t kReadBufferSize = VERIFY_READ_BUFFER_SIZE;
// The calling thread and one helper.
static_assert(VERIFY_THREADS == 2);
// From a cold disk a checking thread would wait for each buffer's read and
// then hash it, the disk idle meanwhile, and would itself spend the time the
// system takes to bring the file into memory. A third thread asks the system
// for the files in the checking order, a window at a time, at most this far
// ahead of the bytes checked, so the disk reads while both threads hash.
constexpr std::uint64_t kReadAheadWindow = 4 * kReadBufferSize;
constexpr std::uint64_t kReadAheadLead = 64 * kReadBufferSize;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

enum class Verdict { intact, missing, changed };

// Checks the listed files on the calling thread and one helper thread, each
// taking the next unchecked file and hashing it through its own 1 MiB buffer,
// so hashing runs on both cores, while a third asks for their bytes ahead.
// Files are taken largest first: a large file listed last would otherwise
// leave one thread hashing it alone at the end, while small ones at the end
// fill the gaps either thread leaves. Only the
// calling thread talks to the reporter: it polls the cancel flag before each
// file it takes and reports the bytes checked by both threads.
class FileChecks {
 public:
  FileChecks(const std::filesystem::path& folder, const std::vector<FileEntry>& files, ProgressReporter& reporter,
             std::uint64_t total)
      : folder_(folder),
        files_(files),
        reporter_(reporter),
        total_(total),
        order_(files.size()),
        outcomes_(files.size()) {
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return files_[a].size > files_[b].size; });
  }

  void run() {
    if (files_.empty()) return;
    if (reporter_.is_cancelled()) {
      stop_ = true;
      return;
    }
    std::thread helper, ahead;
    try {
      helper = std::thread([this] { work(false); });
      if (can_read_ahead()) ahead = std::thread([this] { read_ahead_of_checks(); });
    } catch (const std::system_error&) {
      // No helper: the calling thread checks every file (and reads as it goes).
    }
    work(true);
    if (helper.joinable()) helper.join();
    {
      std::lock_guard lock(ahead_mutex_);
      checks_over_ = true;
    }
    checked_more_.notify_one();
    if (ahead.joinable()) ahead.join();
  }

  // None when the file was never checked (the run was cancelled or stopped
  // at an earlier error); otherwise the verdict or the error that ends the run.
  const std::optional<Result<Verdict>>& outcome(std::size_t index) const { return outcomes_[index]; }

 private:
  void work(bool main) {
    auto buffer = std::make_unique<std::byte[]>(kReadBufferSize);  // zero-filled
    Sha256 sha;
    for (;;) {
      if (main && reporter_.is_cancelled()) stop_ = true;
      if (stop_) return;
      const std::size_t taken = next_++;
      if (taken >= order_.size()) return;
      const std::size_t index = order_[taken];
      Result<Verdict> verdict = check(files_[index], buffer.get(), sha, main);
      if (!verdict) stop_ = true;
      std::lock_guard lock(mutex_);
      outcomes_[index] = std::move(verdict);
    }
  }

  Result<Verdict> check(const FileEntry& entry, std::byte* buffer, Sha256& sha, bool main) {
    // A file list naming a path outside the game folder is never followed.
    auto relative = check_archive_path(entry.path);
    if (!relative) return fail(relative.error());
    auto file = open_for_reading(folder_ / *relative);
    if (!file) {
      count(entry.size, main);
      return Verdict::missing;
    }
    auto length = file_length(*file);
    if (!length) return fail(length.error());
    if (*length != entry.size) {
      count(entry.size, main);
      return Verdict::changed;
    }
    sha.reset();
    for (;;) {
      auto n = read_some(*file, std::span(buffer, kReadBufferSize));
      if (!n) return fail(n.error());
      if (*n == 0) break;
      sha.update(buffer, *n);
      count(*n, main);
    }
    return sha.finish_hex() == entry.sha256 ? Verdict::intact : Verdict::changed;
  }

  // Only hints: a file that cannot be opened here is checked (and reported)
  // in its turn. The lead keeps what is asked for from pushing out of memory
  // what was read and not yet hashed.
  void read_ahead_of_checks() {
    std::uint64_t asked = 0;
    for (std::size_t index : order_) {
      const FileEntry& entry = files_[index];
      auto relative = check_archive_path(entry.path);
      if (!relative) continue;
      auto file = open_for_reading(folder_ / *relative);
      if (!file) continue;
      for (std::uint64_t offset = 0; offset < entry.size; offset += kReadAheadWindow) {
        std::unique_lock lock(ahead_mutex_);
        // The checks count their bytes without this lock, so a wake-up can be
        // missed; the short wait bounds what that costs.
        while (!checks_over_ && asked > done_.load() + kReadAheadLead) {
          checked_more_.wait_for(lock, std::chrono::milliseconds(2));
        }
        if (checks_over_ || stop_) return;
        lock.unlock();
        read_ahead(*file, offset, kReadAheadWindow);
        asked += std::min(kReadAheadWindow, entry.size - offset);
      }
    }
  }

  void count(std::uint64_t bytes, bool main) {
    const std::uint64_t done = done_.fetch_add(bytes) + bytes;
    checked_more_.notify_one();
    if (main) reporter_.progress(std::min(done, total_), total_);
  }

  const std::filesystem::path& folder_;
  const std::vector<FileEntry>& files_;
  ProgressReporter& reporter_;  // calling thread only
  const std::uint64_t total_;
  std::vector<std::size_t> order_;  // indexes into files_, largest file first

  std::atomic<std::size_t> next_{0};  // the next place in order_
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> done_{0};
  std::mutex mutex_;
  std::vector<std::optional<Result<Verdict>>> outcomes_;  // guarded by mutex_ until run() returns

  std::mutex ahead_mutex_;
  std::condition_variable checked_more_;
  bool checks_over_ = false;  // guarded by ahead_mutex_
};

// Whether `path` is a file that is not a pointer: the root may be a folder of
// the player's, with a file of that name that is theirs. A pointer is a few
// dozen bytes, so a longer file is never read whole. False when it cannot be
// read at all; removing it then reports why.
bool is_foreign_pointer(const std::filesystem::path& path) {
  constexpr std::size_t POINTER_LIMIT = 4096;
  Result<UniqueFd> file = open_for_reading(path);
  if (!file) return false;
  std::string text(POINTER_LIMIT + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    Result<std::size_t> n = read_some(*file, std::as_writable_bytes(std::span(text).subspan(filled)));
    if (!n) return false;
    if (*n == 0) break;
    filled += *n;
  }
  if (filled > POINTER_LIMIT) return true;
  text.resize(filled);
  return !parse_pointer(text).has_value();
}

// Removes what the launcher made in root/versions: version folders through
// remove_version_folder, so none is ever half-deleted under its own name,
// and staging leftovers. Anything else stays, and so does the folder itself.
// Goes on past failures and returns the first.
Status remove_versions(const std::filesystem::path& root) {
  const std::filesystem::path versions = root / "versions";
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_own_version_entry(it->path())) entries.push_back(it->path());
  }
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return fail(Error::from_error_code(ec));
  std::optional<Error> first;
  for (const std::filesystem::path& entry : entries) {
    const std::string name = path_text(entry.filename());
    const bool leftover = name.starts_with(STAGING_PREFIX);
    if (auto s = leftover ? remove_tree(entry) : remove_version_folder(root, name); !s && !first) first = s.error();
  }
  if (first) return fail(*first);
  return {};
}

}  // namespace

Result<VerifyReport> verify_version(const std::filesystem::path& root, std::string_view version,
                                    ProgressReporter& reporter) {
  if (!is_valid_version(version)) return fail("invalid version");
  reporter.set_phase(TaskPhase::verifying);

  const std::filesystem::path folder = version_folder(root, version);
  VerifyReport report{std::string(version), {}, 0, true};
  if (!is_usable_version(root, version)) report.problems.push_back("Dunmarrow/Dunmarrow.exe is missing");

  auto text = read_whole_file(folder / FILE_LIST_NAME);
  if (!text) {
    if (text.error().io_category() == IoCategory::not_found) return report;
    return fail(text.error());
  }
  auto list = parse_file_list(*text);
  if (!list) return fail(Error("unreadable file list").with_cause(list.error()));
  report.no_file_list = false;

  // The total only feeds the progress bar; saturate rather than wrap.
  std::uint64_t total = 0;
  for (const FileEntry& entry : list->files) total = saturating_add(total, entry.size);

  FileChecks checks(folder, list->files, reporter, total);
  checks.run();

  // Outcomes are read in list order, so the result is the same whichever
  // thread checked which file. An error stops the run with files before it
  // in the list unchecked, so it is looked for before a gap means a cancel.
  for (std::size_t i = 0; i < list->files.size(); ++i) {
    const auto& outcome = checks.outcome(i);
    if (outcome && !*outcome) return fail(outcome->error());
  }
  for (std::size_t i = 0; i < list->files.size(); ++i) {
    const auto& outcome = checks.outcome(i);
    if (!outcome) return fail(Error::cancelled());
    ++report.file_count;
    if (**outcome == Verdict::missing) report.problems.push_back("missing: " + list->files[i].path);
    if (**outcome == Verdict::changed) report.problems.push_back("changed: " + list->files[i].path);
  }
  reporter.progress(total, total);
  return report;
}

Status remove_game_files(const std::filesystem::path& root) {
  std::optional<Error> first;
  auto keep_first = [&](const std::filesystem::path& path, const Error& error) {
    if (!first) first = Error(fmt::format("removing {}", path_text(path))).with_cause(error);
  };
  const std::filesystem::path pointer = root / "current";
  const bool foreign_pointer = is_foreign_pointer(pointer);
  for (const std::filesystem::path& path : {pointer, root / "game-output.log"}) {
    if (path == pointer && foreign_pointer) continue;
    if (auto s = remove_file(path); !s && s.error().io_category() != IoCategory::not_found) keep_first(path, s.error());
  }
  const std::filesystem::path versions = root / "versions";
  if (auto s = remove_versions(root); !s) keep_first(versions, s.error());
  // Only the launcher's partial files, and the folder only when nothing else is in it.
  const std::filesystem::path downloads = root / "downloads";
  if (auto s = download::remove_stale_partials(downloads, {}); !s) keep_first(downloads, s.error());
  if (is_real_folder(downloads)) {
    if (auto s = remove_folder_if_empty(downloads); !s) keep_first(downloads, s.error());
  }
  if (auto s = make_folders(versions); !s) first = s.error();
  if (first) return fail(*first);
  return {};
}

}  // namespace launcher::install
