// Extraction of ZIP (libzip) and tar.gz (tar_reader_*.cpp) game archives.
//
// Both readers feed one loop of entry checks (type, name, size budget) and
// one file writer, so the two forms cannot drift apart in what they accept.
#include <fcntl.h>
#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/sha256.h"
#include "core/utf8.h"
#include "install/archive.h"
#include "install/case_clash.h"
#include "install/entry_reader.h"
#include "install/files.h"
#include "install/io_pattern.h"

namespace launcher::install {
namespace {

constexpr std::size_t kCopyBufferSize = EXTRACT_COPY_BUFFER_SIZE;
constexpr std::size_t kCopyBuffers = EXTRACT_COPY_BUFFERS;
constexpr std::size_t kFlushThreads = EXTRACT_FLUSH_THREADS;

// Counts the files created and not yet closed, and holds the reading thread
// back while the budget is spent. Copy buffers alone do not bound them: an
// empty file needs no buffer, so an archive of thousands of empty files would
// otherwise queue one open descriptor each for the writer and the flushers.
class OpenFileBudget {
 public:
  explicit OpenFileBudget(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

  // One open file, counted until the slot goes.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(OpenFileBudget* budget) : budget_(budget) {}
    Slot(Slot&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        reset();
        budget_ = std::exchange(other.budget_, nullptr);
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { reset(); }

   private:
    void reset() {
      if (budget_ != nullptr) std::exchange(budget_, nullptr)->release();
    }
    OpenFileBudget* budget_ = nullptr;
  };

  // Waits until fewer than the limit are open.
  Slot take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return open_ < limit_; });
    ++open_;
    return Slot(this);
  }

 private:
  void release() {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    freed_.notify_one();
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t open_ = 0;  // guarded by mutex_
};

// A file being written, with its place in the budget.
struct OpenFile {
  OpenFileBudget::Slot slot;  // declared first, so it is given back only after the file is closed
  UniqueFd fd;
};

// Flushes and closes finished files on helper threads, so the disk writes of
// one file overlap the decompression of the next, and concurrent flushes share
// one journal commit. `finish` returns only once every file handed over is on
// disk, so the caller still never sees a half-flushed tree.
class Flusher {
 public:
  Flusher() {
    try {
      for (std::size_t i = 0; i < kFlushThreads; ++i) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // Fewer threads (or none: then each file is flushed inline).
    }
  }
  ~Flusher() { (void)finish(); }
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // The open-file budget also bounds how many files can wait here.
  Status submit(OpenFile file) {
    start_writeback(file.fd);
    if (threads_.empty()) return flush_and_close(std::move(file.fd));
    std::lock_guard lock(mutex_);
    if (error_) return fail(*error_);
    pending_.push_back(std::move(file));
    work_.notify_one();
    return {};
  }

  Status finish() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    std::lock_guard lock(mutex_);
    if (error_) return fail(*error_);
    return {};
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !pending_.empty() || stopping_; });
      if (pending_.empty()) return;
      Status s;
      {
        OpenFile file = std::move(pending_.front());
        pending_.pop_front();
        const bool skip = error_.has_value();
        lock.unlock();
        if (!skip) s = flush_and_close(std::move(file.fd));
      }  // closed and counted out before the lock is taken again
      lock.lock();
      if (!s && !error_) error_ = s.error();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<OpenFile> pending_;  // guarded by mutex_
  std::optional<Error> error_;    // guarded by mutex_; the first flush failure
  bool stopping_ = false;         // guarded by mutex_
  std::vector<std::thread> threads_;
};

// Hashes and writes file data on a second thread while the reader inflates
// the next chunk. Chunks travel in a small fixed pool of zero-filled copy
// buffers, so memory stays bounded whatever the archive's size. Errors are
// kept and handed back at the next call from the reading thread.
class FileWriter {
 public:
  explicit FileWriter(Flusher& flusher) : flusher_(flusher) {
    for (std::size_t i = 0; i < kCopyBuffers; ++i) {
      buffers_.push_back(std::make_unique<std::byte[]>(kCopyBufferSize));
      free_.push_back(i);
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No second thread: every job is carried out by the caller.
    }
  }
  ~FileWriter() { (void)finish(); }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Following chunks go to `file`, whose digest is kept under `index`.
  Status begin(OpenFile file, std::size_t index) { return push(Job{Job::Kind::begin, 0, 0, index, std::move(file)}); }

  // A free buffer to read the next chunk into.
  Result<std::size_t> acquire() {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return !free_.empty() || error_; });
    if (error_) return fail(*error_);
    const std::size_t id = free_.back();
    free_.pop_back();
    return id;
  }
  std::span<std::byte> buffer(std::size_t id) { return {buffers_[id].get(), kCopyBufferSize}; }
  // Hands the first `size` bytes of buffer `id` over for hashing and writing.
  Status commit(std::size_t id, std::size_t size) { return push(Job{Job::Kind::data, id, size, 0, {}}); }
  // Returns a buffer that received nothing.
  void release(std::size_t id) {
    std::lock_guard lock(mutex_);
    free_.push_back(id);
    space_.notify_one();
  }
  // Ends the current file: its digest is recorded and it goes to the flusher.
  Status end() { return push(Job{Job::Kind::end, 0, 0, 0, {}}); }

  // Waits for every job; the first error, if any.
  Status finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      work_.notify_one();
      thread_.join();
    }
    std::lock_guard lock(mutex_);
    if (error_) return fail(*error_);
    return {};
  }
  // Valid after a successful finish.
  std::string& digest(std::size_t index) { return digests_[index]; }

 private:
  struct Job {
    enum class Kind { begin, data, end } kind;
    std::size_t buffer;
    std::size_t size;
    std::size_t index;
    OpenFile file;
  };

  Status push(Job job) {
    if (!thread_.joinable()) {
      if (error_) return fail(*error_);
      carry_out(job);
      if (job.kind == Job::Kind::data) free_.push_back(job.buffer);
      if (error_) return fail(*error_);
      return {};
    }
    std::lock_guard lock(mutex_);
    if (error_) return fail(*error_);
    jobs_.push_back(std::move(job));
    work_.notify_one();
    return {};
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      const bool failed = error_.has_value();
      lock.unlock();
      if (!failed) carry_out(job);
      lock.lock();
      if (job.kind == Job::Kind::data) {
        free_.push_back(job.buffer);
        space_.notify_one();
      }
    }
  }

  // Runs on the writer thread (or the caller's without one); records failures in error_.
  void carry_out(Job& job) {
    Status s;
    switch (job.kind) {
      case Job::Kind::begin:
        file_ = std::move(job.file);
        index_ = job.index;
        sha_.reset();
        break;
      case Job::Kind::data:
        sha_.update(buffers_[job.buffer].get(), job.size);
        s = write_all(file_.fd.get(), buffers_[job.buffer].get(), job.size);
        break;
      case Job::Kind::end:
        if (digests_.size() <= index_) digests_.resize(index_ + 1);
        digests_[index_] = sha_.finish_hex();
        s = flusher_.submit(std::move(file_));
        break;
    }
    if (!s) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = s.error();
      space_.notify_one();
    }
  }

  Flusher& flusher_;
  std::vector<std::unique_ptr<std::byte[]>> buffers_;  // constant after construction

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable space_;
  std::deque<Job> jobs_;           // guarded by mutex_
  std::vector<std::size_t> free_;  // guarded by mutex_: buffers not in a job
  std::optional<Error> error_;     // guarded by mutex_: the first failure
  bool stopping_ = false;          // guarded by mutex_

  // Writer thread only (until finish() has joined it).
  OpenFile file_;
  std::size_t index_ = 0;
  Sha256 sha_;
  std::vector<std::string> digests_;

  std::thread thread_;
};

// The checks and writes shared by both archive forms.
class Extraction final : public EntrySink {
 public:
  Extraction(const std::filesystem::path& destination, std::uint64_t archive_length, ProgressReporter& reporter)
      : destination_(destination), length_(archive_length), reporter_(reporter) {}

  // Checks the entry's name and size budget and creates it. For a file,
  // `data` yields its bytes.
  Status add_entry(const EntryInfo& entry, EntryData& data) override {
    auto relative = check_archive_path(entry.name);
    if (!relative) return fail(relative.error());
    if (auto s = case_clashes_.add(entry.name); !s) return s;
    const std::filesystem::path target = destination_ / *relative;

    if (entry.declared_size > std::numeric_limits<std::uint64_t>::max() - expanded_) {
      return fail("archive size overflow");
    }
    expanded_ += entry.declared_size;
    if (expanded_ > MAX_EXPANDED_SIZE) return fail("expanded archive too large");

    if (entry.folder) {
      if (auto s = make_folders(target); !s) return s;
      note_folders(target);
      return {};
    }
    return write_file(entry, *relative, target, data);
  }

  void report(std::uint64_t consumed) override { reporter_.progress(std::min(consumed, length_), length_); }

  Result<std::vector<FileEntry>> finish() {
    if (auto s = writer_.finish(); !s) return fail(s.error());
    if (auto s = flusher_.finish(); !s) return fail(s.error());
    for (std::size_t i = 0; i < files_.size(); ++i) files_[i].sha256 = std::move(writer_.digest(i));
    // A flushed file is only durable once the folder entries leading to it are.
    for (const std::filesystem::path& folder : folders_) {
      if (auto s = sync_folder(folder); !s) return fail(s.error());
    }
    reporter_.progress(length_, length_);
    return std::move(files_);
  }

 private:
  Status write_file(const EntryInfo& entry, const std::filesystem::path& relative, const std::filesystem::path& target,
                    EntryData& data) {
    if (!target.has_parent_path()) return fail("missing parent");
    if (auto s = make_folders(target.parent_path()); !s) return s;
    note_folders(target.parent_path());
    if (auto s = data.open(); !s) return s;

    // The game must be startable whatever the packer recorded.
    const bool executable = entry.executable || relative == std::filesystem::path("Dunmarrow") / "Dunmarrow.exe";
    OpenFileBudget::Slot slot = open_files_.take();
    auto file = create_new_file(target, executable);
    if (!file) return fail(file.error());

    const std::size_t index = files_.size();
    if (auto s = writer_.begin(OpenFile{std::move(slot), std::move(*file)}, index); !s) return s;

    // Reading one byte past the declared size is how an entry that runs on is caught.
    const std::uint64_t limit = entry.declared_size + (entry.declared_size < UINT64_MAX ? 1 : 0);
    std::uint64_t copied = 0;
    while (copied < limit) {
      auto id = writer_.acquire();
      if (!id) return fail(id.error());
      const std::span<std::byte> buffer = writer_.buffer(*id);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
      auto n = data.read(buffer.first(want));
      if (!n || *n == 0) writer_.release(*id);
      if (!n) return fail(n.error());
      if (*n == 0) break;
      if (auto s = writer_.commit(*id, *n); !s) return s;
      copied += *n;
    }
    if (copied != entry.declared_size) return fail("archive entry size mismatch");
    if (auto s = writer_.end(); !s) return s;

    std::string path = entry.name;
    while (path.ends_with('/')) path.pop_back();
    files_.push_back(FileEntry{std::move(path), entry.declared_size, {}});
    return {};
  }

  // Remembers `folder` and its parents up to the destination for the final flush.
  void note_folders(std::filesystem::path folder) {
    if (folder == last_folder_) return;
    last_folder_ = folder;
    for (;;) {
      if (!folders_.insert(folder).second) break;
      if (folder == destination_ || !folder.has_parent_path()) break;
      folder = folder.parent_path();
    }
  }

  std::filesystem::path destination_;
  CaseClashCheck case_clashes_;
  std::set<std::filesystem::path> folders_;
  std::filesystem::path last_folder_;
  std::uint64_t length_;
  ProgressReporter& reporter_;
  std::uint64_t expanded_ = 0;
  std::vector<FileEntry> files_;                   // digests filled in by finish()
  OpenFileBudget open_files_{open_file_budget()};  // before the threads that hold its files
  Flusher flusher_;
  FileWriter writer_{flusher_};  // after flusher_: joined before it goes
};

// ---------------------------------------------------------------- ZIP

constexpr std::uint32_t kUnixTypeMask = 0xF000;
constexpr std::uint32_t kUnixFolder = 0x4000;
constexpr std::uint32_t kUnixRegular = 0x8000;

struct ZipArchive {
  zip_t* handle = nullptr;
  ~ZipArchive() {
    if (handle != nullptr) zip_discard(handle);
  }
};

Error zip_error_of(zip_t* archive) { return Error(zip_error_strerror(zip_get_error(archive))); }

class ZipEntryData final : public EntryData {
 public:
  ZipEntryData(zip_t* archive, zip_uint64_t index, const zip_stat_t& st) : archive_(archive), index_(index), st_(st) {}
  ~ZipEntryData() override {
    if (file_ != nullptr) zip_fclose(file_);
  }
  ZipEntryData(const ZipEntryData&) = delete;
  ZipEntryData& operator=(const ZipEntryData&) = delete;

  Status open() override {
    // libzip could read more methods than the two every unpacker supports, and
    // would only fail on an encrypted entry for want of a password.
    if ((st_.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st_.encryption_method != ZIP_EM_NONE) {
      return fail("encrypted archive entries are not supported");
    }
    if ((st_.valid & ZIP_STAT_COMP_METHOD) != 0 && st_.comp_method != ZIP_CM_STORE &&
        st_.comp_method != ZIP_CM_DEFLATE) {
      return fail(fmt::format("unsupported compression method {}", st_.comp_method));
    }
    file_ = zip_fopen_index(archive_, index_, 0);
    if (file_ == nullptr) return fail(zip_error_of(archive_));
    return {};
  }

  Result<std::size_t> read(std::span<std::byte> buffer) override {
    const zip_int64_t n = zip_fread(file_, buffer.data(), buffer.size());
    if (n < 0) return fail(Error(zip_error_strerror(zip_file_get_error(file_))));
    return static_cast<std::size_t>(n);
  }

 private:
  zip_t* archive_;
  zip_uint64_t index_;
  zip_stat_t st_;
  zip_file_t* file_ = nullptr;
};

Result<std::vector<FileEntry>> extract_zip(const std::filesystem::path& archive_path, Extraction& extraction) {
  int code = 0;
  ZipArchive archive{zip_open(zip_file_name(archive_path).c_str(), ZIP_RDONLY, &code)};
  if (archive.handle == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error result(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(result));
  }

  const zip_int64_t count = zip_get_num_entries(archive.handle, 0);
  if (count < 0) return fail(zip_error_of(archive.handle));
  if (static_cast<std::uint64_t>(count) > MAX_ARCHIVE_ENTRIES) return fail("too many archive entries");

  std::uint64_t consumed = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.handle, index, 0, &st) != 0) return fail(zip_error_of(archive.handle));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.handle, index, 0, &opsys, &attributes) != 0) {
      return fail(zip_error_of(archive.handle));
    }

    // Unix permissions travel in the upper 16 bits; DOS attributes alone
    // cannot describe a link, so such an entry is a folder or a file.
    const std::uint32_t unix_mode = attributes >> 16;
    const bool has_unix_mode = opsys == ZIP_OPSYS_UNIX || unix_mode != 0;
    if (has_unix_mode) {
      const std::uint32_t type = unix_mode & kUnixTypeMask;
      if (type != 0 && type != kUnixFolder && type != kUnixRegular) {
        return fail("archive links/devices are forbidden");
      }
    }

    EntryInfo entry;
    entry.name = st.name != nullptr ? st.name : "";
    entry.folder = entry.name.ends_with('/') || entry.name.ends_with('\\');
    entry.executable = has_unix_mode && (unix_mode & 0111) != 0;
    entry.declared_size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;

    ZipEntryData data(archive.handle, index, st);
    if (auto s = extraction.add_entry(entry, data); !s) return fail(s.error());

    consumed += (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
    extraction.report(consumed);
  }
  return extraction.finish();
}

Result<std::vector<FileEntry>> extract_tar_gz(const std::filesystem::path& archive_path, Extraction& extraction) {
  if (auto s = read_tar_gz(archive_path, extraction); !s) return fail(s.error());
  return extraction.finish();
}

}  // namespace

Result<std::vector<FileEntry>> extract_archive(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination, std::string_view platform,
                                               ProgressReporter& reporter) {
  std::error_code ec;
  const std::uintmax_t length = std::filesystem::file_size(archive, ec);
  if (ec) return fail(Error::from_error_code(ec));
  reporter.progress(0, length);

  Extraction extraction(destination, length, reporter);
  if (platform == "windows") return extract_zip(archive, extraction);
  if (platform == "linux") return extract_tar_gz(archive, extraction);
  return fail("unsupported archive platform");
}

}  // namespace launcher::install
