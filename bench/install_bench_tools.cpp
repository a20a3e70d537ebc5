// The archive and the yardsticks for install_extract_bench.sh (development
// build only: it writes tar.gz with libarchive and hashes with OpenSSL).
//   install_bench_tools generate ARCHIVE   a game-like tar.gz: ~1.5 GiB, ~2 000 files
//   install_bench_tools fsync-tree FOLDER  flushes every file below FOLDER
//   install_bench_tools sequential-limit ARCHIVE ROOT
//       the disk's limit for writing the archive's bytes: all of them, inflated
//       into memory first (not timed), written one after the other into one
//       new file in 8 MiB writes and flushed once at the end, as `dd
//       conv=fsync` does; then again with its write-back started after each
//       write, so the disk is busy from the first one. The faster of the two
//       is the limit: no layout of many files should be written faster.
//   install_bench_tools pattern-limit ARCHIVE ROOT
//       the same files written the way extraction writes them, minus the
//       inflating and the hashing: this thread creates each file (within the
//       same open-file budget) and hands it to one writer thread, which writes
//       it in copy-buffer pieces, starts its write-back and passes it to the
//       flushing threads; then every folder is flushed
//   install_bench_tools hash-limit ROOT
//       the CPU's limit for verifying: the files of ROOT/versions/1 hashed
//       with OpenSSL's SHA-256 from the page cache by two threads at once,
//       the files split between them beforehand so each gets half the bytes
//       as near as whole files allow
//   install_bench_tools evict ROOT
//       drops the files of ROOT/versions/1 from the page cache without root:
//       sync, then POSIX_FADV_DONTNEED on each; prints how much of them is
//       still cached afterwards
//   install_bench_tools read-limit ROOT
//       the disk's limit for verifying: the files that ROOT/versions/1's file
//       list names, read in verification's order by as many threads through
//       buffers of its size, with the install module's calls, and not hashed
// The limits print "seconds=S max_rss_kib=K files=N".
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/unique_fd.h"
#include "install/files.h"
#include "install/io_pattern.h"
#include "install/layout.h"

namespace {

using launcher::bench::max_rss_kib;

int die(const std::string& what) { return launcher::bench::die("install_bench_tools", what); }

// Text-like data that compresses about 4:1 like game data tables and scripts.
void fill_compressible(std::string& out, std::size_t size, std::mt19937_64& gen) {
  static const char* words[] = {"dungeon", "marrow", "sword", "shield", "potion", "goblin", "torch", "gold",
                                "north",   "east",   "level", "spawn",  "quest",  "armour", "stone", "door",
                                "key",     "chest",  "trap",  "boss",   "loot",   "heal",   "mana",  "rune"};
  out.clear();
  out.reserve(size);
  while (out.size() < size) {
    const std::uint64_t r = gen();
    out += words[r % 24];
    out += (r >> 8) % 7 == 0 ? '\n' : ' ';
    if ((r >> 16) % 5 == 0) out += std::to_string((r >> 24) % 100000);
  }
  out.resize(size);
}

void fill_random(std::string& out, std::size_t size, std::mt19937_64& gen) {
  out.resize(size);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t r = gen();
    std::memcpy(out.data() + i, &r, 8);
  }
}

int generate(const std::filesystem::path& path) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // Level 1 keeps generation quick; inflating costs about the same at any level.
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return die(archive_error_string(a));
  std::mt19937_64 gen(20261213);
  std::string data;
  std::uint64_t total = 0;
  std::size_t files = 0;
  auto add = [&](const std::string& name, bool executable) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, executable ? 0755 : 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
    total += data.size();
    ++files;
  };
  fill_random(data, 48u << 20, gen);
  add("Dunmarrow/Dunmarrow.exe", true);
  for (int i = 0; i < 4; ++i) {  // a few large compressible packs
    fill_compressible(data, 200u << 20, gen);
    add("Dunmarrow/data/world" + std::to_string(i) + ".pak", false);
  }
  for (int i = 0; i < 600; ++i) {  // textures and sounds: incompressible
    fill_random(data, 256 * 1024 + gen() % (1536 * 1024), gen);
    add("Dunmarrow/assets/" + std::to_string(i % 20) + "/asset" + std::to_string(i) + ".bin", false);
  }
  for (int i = 0; i < 1400; ++i) {  // scripts and configuration
    fill_compressible(data, 512 + gen() % 8192, gen);
    add("Dunmarrow/scripts/" + std::to_string(i % 40) + "/script" + std::to_string(i) + ".lua", false);
  }
  if (archive_write_close(a) != ARCHIVE_OK) return die(archive_error_string(a));
  archive_write_free(a);
  std::printf("files=%zu bytes=%llu archive=%llu\n", files, static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(std::filesystem::file_size(path)));
  return 0;
}

struct MemoryFile {
  std::string name;
  std::string data;
  bool executable;
};

std::vector<MemoryFile> inflate_into_memory(const std::filesystem::path& path) {
  std::vector<MemoryFile> files;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 1 << 20) != ARCHIVE_OK) return files;
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    MemoryFile file{archive_entry_pathname(e), std::string(static_cast<std::size_t>(archive_entry_size(e)), '\0'),
                    (archive_entry_perm(e) & 0111) != 0};
    if (archive_read_data(a, file.data.data(), file.data.size()) != static_cast<la_ssize_t>(file.data.size())) break;
    files.push_back(std::move(file));
  }
  archive_read_free(a);
  return files;
}

// Flushes and closes handed-over files on a few threads, as extraction does.
class FlushPool {
 public:
  FlushPool(std::size_t threads, std::function<void()> flushed) : flushed_(std::move(flushed)) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  void submit(launcher::UniqueFd fd) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(fd));
    work_.notify_one();
  }
  bool finish() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
    return ok_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !pending_.empty() || stopping_; });
      if (pending_.empty()) return;
      launcher::UniqueFd fd = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      const bool flushed = launcher::install::flush_and_close(std::move(fd)).has_value();
      flushed_();
      lock.lock();
      ok_ = ok_ && flushed;
    }
  }
  std::function<void()> flushed_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<launcher::UniqueFd> pending_;
  bool stopping_ = false;
  bool ok_ = true;
  std::vector<std::thread> threads_;
};

std::chrono::duration<double> since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::steady_clock::now() - t0;
}

// Writes every file's bytes one after the other into one new file and
// flushes it once; `streamed` starts its write-back after each 8 MiB written.
double write_one_file(const std::vector<MemoryFile>& files, const std::filesystem::path& path, bool streamed) {
  constexpr std::size_t kWrite = 8u << 20;
  const auto t0 = std::chrono::steady_clock::now();
  auto fd = launcher::install::create_new_file(path, false);
  if (!fd) return -1;
  for (const MemoryFile& file : files) {
    for (std::size_t at = 0; at < file.data.size(); at += kWrite) {
      const std::size_t n = std::min(kWrite, file.data.size() - at);
      if (!launcher::write_all(fd->get(), file.data.data() + at, n)) return -1;
      if (streamed) launcher::install::start_writeback(*fd);
    }
  }
  if (!launcher::install::flush_and_close(std::move(*fd))) return -1;
  return since(t0).count();
}

int sequential_limit(const std::filesystem::path& archive, const std::filesystem::path& root) {
  const std::vector<MemoryFile> files = inflate_into_memory(archive);
  if (files.empty()) return die("cannot read " + archive.string());
  std::filesystem::create_directories(root);
  std::uint64_t bytes = 0;
  for (const MemoryFile& file : files) bytes += file.data.size();
  // Either way may be the faster on a given disk; the limit is the faster.
  const double plain = write_one_file(files, root / "sequential-plain", false);
  std::filesystem::remove(root / "sequential-plain");
  ::sync();
  const double streamed = write_one_file(files, root / "sequential-streamed", true);
  if (plain < 0 || streamed < 0) return die("cannot write " + root.string());
  std::printf("seconds=%.3f max_rss_kib=%ld files=1 bytes=%llu plain=%.3f streamed=%.3f\n", std::min(plain, streamed),
              max_rss_kib(), static_cast<unsigned long long>(bytes), plain, streamed);
  return 0;
}

// Caps the files created and not yet flushed, as extraction's open-file budget does.
class OpenFiles {
 public:
  explicit OpenFiles(std::size_t limit) : limit_(limit) {}
  void take() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return open_ < limit_; });
    ++open_;
  }
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    freed_.notify_one();
  }

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t open_ = 0;
};

int pattern_limit(const std::filesystem::path& archive, const std::filesystem::path& root) {
  const std::vector<MemoryFile> files = inflate_into_memory(archive);
  if (files.empty()) return die("cannot read " + archive.string());
  const auto dest = root / "versions" / "1";
  std::filesystem::create_directories(dest);
  struct Job {
    launcher::UniqueFd fd;
    const MemoryFile* file;
  };
  std::mutex mutex;
  std::condition_variable work;
  std::deque<Job> jobs;
  bool done = false;
  std::atomic<bool> ok{true};
  OpenFiles open_files(launcher::install::open_file_budget());

  const auto t0 = std::chrono::steady_clock::now();
  std::set<std::filesystem::path> folders;
  {
    FlushPool pool(launcher::install::EXTRACT_FLUSH_THREADS, [&] { open_files.give_back(); });
    std::thread writer([&] {
      std::unique_lock lock(mutex);
      for (;;) {
        work.wait(lock, [&] { return !jobs.empty() || done; });
        if (jobs.empty()) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        const std::string& data = job.file->data;
        for (std::size_t at = 0; at < data.size(); at += launcher::install::EXTRACT_COPY_BUFFER_SIZE) {
          const std::size_t n = std::min(launcher::install::EXTRACT_COPY_BUFFER_SIZE, data.size() - at);
          if (!launcher::write_all(job.fd.get(), data.data() + at, n)) ok = false;
        }
        launcher::install::start_writeback(job.fd);
        pool.submit(std::move(job.fd));
        lock.lock();
      }
    });
    for (const MemoryFile& file : files) {
      const std::filesystem::path target = dest / file.name;
      if (!folders.contains(target.parent_path())) {
        std::filesystem::create_directories(target.parent_path());
        for (auto folder = target.parent_path(); folders.insert(folder).second && folder != dest;) {
          folder = folder.parent_path();
        }
      }
      open_files.take();
      auto fd = launcher::install::create_new_file(target, file.executable);
      if (!fd) {
        ok = false;
        break;
      }
      std::lock_guard lock(mutex);
      jobs.push_back(Job{std::move(*fd), &file});
      work.notify_one();
    }
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    work.notify_one();
    writer.join();
    if (!pool.finish()) return die("cannot flush");
  }
  if (!ok) return die("cannot write");
  for (const std::filesystem::path& folder : folders) {
    if (!launcher::sync_folder(folder)) return die("cannot flush " + folder.string());
  }
  const double took = since(t0).count();
  std::printf("seconds=%.3f max_rss_kib=%ld files=%zu\n", took, max_rss_kib(), files.size());
  return 0;
}

// Hashes each file whole from the page cache through a 1 MiB buffer.
bool hash_files(const std::vector<std::filesystem::path>& files) {
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::vector<unsigned char> buffer(1 << 20);
  bool ok = sha256 != nullptr && ctx != nullptr;
  for (const auto& path : files) {
    launcher::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ok = ok && fd.valid() && EVP_DigestInit_ex(ctx, sha256, nullptr) == 1;
    ssize_t n = 0;
    while (ok && (n = ::read(fd.get(), buffer.data(), buffer.size())) > 0) {
      ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n)) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    ok = ok && n == 0 && EVP_DigestFinal_ex(ctx, digest, nullptr) == 1;
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(sha256);
  return ok;
}

int hash_limit(const std::filesystem::path& root) {
  std::vector<std::pair<std::uintmax_t, std::filesystem::path>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root / "versions" / "1" / "Dunmarrow")) {
    if (e.is_regular_file()) files.emplace_back(e.file_size(), e.path());
  }
  // Largest first, each to the thread with fewer bytes so far.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::filesystem::path> halves[2];
  std::uintmax_t bytes[2] = {0, 0};
  for (const auto& [size, path] : files) {
    const int to = bytes[0] <= bytes[1] ? 0 : 1;
    halves[to].push_back(path);
    bytes[to] += size;
  }
  const auto t0 = std::chrono::steady_clock::now();
  bool ok[2] = {false, false};
  std::thread other([&] { ok[1] = hash_files(halves[1]); });
  ok[0] = hash_files(halves[0]);
  other.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  if (!ok[0] || !ok[1]) return die("cannot hash the files");
  std::printf("seconds=%.3f max_rss_kib=%ld files=%zu\n", took.count(), max_rss_kib(), files.size());
  return 0;
}

std::vector<std::filesystem::path> files_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  return files;
}

// The bytes of the file that are in the page cache.
std::uint64_t cached_bytes(int fd, std::uint64_t length) {
  if (length == 0) return 0;
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 0;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((length + page - 1) / page);
  std::uint64_t cached = 0;
  if (::mincore(map, length, resident.data()) == 0) {
    for (unsigned char r : resident) cached += (r & 1) != 0 ? page : 0;
  }
  ::munmap(map, length);
  return std::min(cached, length);
}

int evict(const std::filesystem::path& root) {
  ::sync();  // dirty pages cannot be dropped
  std::uint64_t bytes = 0, cached = 0;
  const std::vector<std::filesystem::path> files = files_below(root / "versions" / "1");
  for (const auto& path : files) {
    launcher::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return die("cannot open " + path.string());
    if (::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED) != 0) return die("cannot evict " + path.string());
    const auto length = std::filesystem::file_size(path);
    bytes += length;
    cached += cached_bytes(fd.get(), length);
  }
  std::printf("evicted=%zu files, %llu MiB, %llu KiB still cached\n", files.size(),
              static_cast<unsigned long long>(bytes >> 20), static_cast<unsigned long long>(cached >> 10));
  return 0;
}

int read_limit(const std::filesystem::path& root) {
  const auto folder = root / "versions" / "1";
  auto text = launcher::read_whole_file(folder / launcher::install::FILE_LIST_NAME);
  if (!text) return die(text.error().chain_text());
  auto list = launcher::install::parse_file_list(*text);
  if (!list) return die(list.error().chain_text());
  const std::vector<launcher::install::FileEntry>& entries = list->files;
  // Verification's order: largest first, the list's order among equals.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].size > entries[b].size; });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    std::vector<std::byte> buffer(launcher::install::VERIFY_READ_BUFFER_SIZE);
    for (std::size_t taken; ok && (taken = next++) < order.size();) {
      auto file = launcher::install::open_for_reading(folder / entries[order[taken]].path);
      if (!file) {
        ok = false;
        return;
      }
      for (;;) {
        auto n = launcher::install::read_some(*file, buffer);
        if (!n) ok = false;
        if (!n || *n == 0) break;
      }
    }
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < launcher::install::VERIFY_THREADS; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  const double took = since(t0).count();
  if (!ok) return die("cannot read the files");
  std::printf("seconds=%.3f max_rss_kib=%ld files=%zu\n", took, max_rss_kib(), entries.size());
  return 0;
}

int fsync_tree(const std::filesystem::path& folder) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    launcher::UniqueFd fd(::open(e.path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) return die("cannot flush " + e.path().string());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "generate") return generate(args[1]);
  if (args.size() == 2 && args[0] == "fsync-tree") return fsync_tree(args[1]);
  if (args.size() == 3 && args[0] == "sequential-limit") return sequential_limit(args[1], args[2]);
  if (args.size() == 3 && args[0] == "pattern-limit") return pattern_limit(args[1], args[2]);
  if (args.size() == 2 && args[0] == "hash-limit") return hash_limit(args[1]);
  if (args.size() == 2 && args[0] == "evict") return evict(args[1]);
  if (args.size() == 2 && args[0] == "read-limit") return read_limit(args[1]);
  return die(
      "usage: generate ARCHIVE | fsync-tree FOLDER | sequential-limit ARCHIVE ROOT | pattern-limit ARCHIVE ROOT | "
      "hash-limit ROOT | evict ROOT | read-limit ROOT");
}
