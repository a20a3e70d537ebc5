// The archive and the yardsticks for install_extract_bench.sh (development
// build only: it writes tar.gz with libarchive and hashes with OpenSSL).
//   install_bench_tools generate ARCHIVE   a game-like tar.gz: ~1.5 GiB, ~2 000 files
//   install_bench_tools fsync-tree FOLDER  flushes every file below FOLDER
//   install_bench_tools write-limit ARCHIVE ROOT
//       the disk's limit for extracting: the archive's files, inflated into
//       memory first (not timed), written into ROOT/versions/1 with the
//       extraction's own file calls, each started to disk at once and
//       flushed on four threads, then their folders flushed; no inflating
//       and no hashing in the timed part
//   install_bench_tools hash-limit ROOT
//       the CPU's limit for verifying: the files of ROOT/versions/1 hashed
//       with OpenSSL's SHA-256 from the page cache by two threads at once,
//       the files split between them beforehand so each gets half the bytes
//       as near as whole files allow
// write-limit and hash-limit print "seconds=S max_rss_kib=K files=N".
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/unique_fd.h"
#include "install/files.h"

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
  explicit FlushPool(std::size_t threads) {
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
      lock.lock();
      ok_ = ok_ && flushed;
    }
  }
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<launcher::UniqueFd> pending_;
  bool stopping_ = false;
  bool ok_ = true;
  std::vector<std::thread> threads_;
};

int write_limit(const std::filesystem::path& archive, const std::filesystem::path& root) {
  const std::vector<MemoryFile> files = inflate_into_memory(archive);
  if (files.empty()) return die("cannot read " + archive.string());
  const auto dest = root / "versions" / "1";
  std::filesystem::create_directories(dest);
  const auto t0 = std::chrono::steady_clock::now();
  std::set<std::filesystem::path> folders;
  {
    FlushPool pool(4);
    for (const MemoryFile& file : files) {
      const std::filesystem::path target = dest / file.name;
      if (!folders.contains(target.parent_path())) {
        std::filesystem::create_directories(target.parent_path());
        for (auto folder = target.parent_path(); folders.insert(folder).second && folder != dest;) {
          folder = folder.parent_path();
        }
      }
      auto fd = launcher::install::create_new_file(target, file.executable);
      if (!fd) return die(fd.error().chain_text());
      if (!launcher::write_all(fd->get(), file.data.data(), file.data.size())) return die("cannot write");
      launcher::install::start_writeback(*fd);
      pool.submit(std::move(*fd));
    }
    if (!pool.finish()) return die("cannot flush");
  }
  for (const std::filesystem::path& folder : folders) {
    if (!launcher::sync_folder(folder)) return die("cannot flush " + folder.string());
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  std::printf("seconds=%.3f max_rss_kib=%ld files=%zu\n", took.count(), max_rss_kib(), files.size());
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
  if (args.size() == 3 && args[0] == "write-limit") return write_limit(args[1], args[2]);
  if (args.size() == 2 && args[0] == "hash-limit") return hash_limit(args[1]);
  return die("usage: generate ARCHIVE | fsync-tree FOLDER | write-limit ARCHIVE ROOT | hash-limit ROOT");
}
