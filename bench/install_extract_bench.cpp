// Driver for install_extract_bench.sh: generates a game-like release archive
// and times the launcher's extraction and verification on it.
//   install_extract_bench generate ARCHIVE      ~1.5 GiB, ~2 000 files, tar.gz
//   install_extract_bench extract ARCHIVE ROOT  unpacks into ROOT/versions/1 with files.json
//   install_extract_bench verify ROOT           verifies ROOT/versions/1
//   install_extract_bench fsync-tree FOLDER     flushes every file below FOLDER
// extract and verify print "seconds=S max_rss_kib=K".
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "install/archive.h"
#include "install/files.h"
#include "install/layout.h"
#include "install/verify.h"

namespace {

using launcher::install::FileList;

class QuietReporter : public launcher::ProgressReporter {
 public:
  void set_phase(launcher::TaskPhase) override {}
  void progress(std::uint64_t, std::uint64_t) override {}
  bool is_cancelled() const override { return false; }
};

int die(const std::string& what) {
  std::fprintf(stderr, "install_extract_bench: %s\n", what.c_str());
  return 1;
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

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

int extract(const std::filesystem::path& archive, const std::filesystem::path& root) {
  const auto dest = root / "versions" / "1";
  std::filesystem::create_directories(dest);
  QuietReporter reporter;
  const auto t0 = std::chrono::steady_clock::now();
  auto files = launcher::install::extract_archive(archive, dest, "linux", reporter);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  if (!files) return die(files.error().chain_text());
  const FileList list{1, std::move(*files)};
  if (auto s = launcher::install::write_file_durably(dest / "files.json", launcher::install::file_list_text(list));
      !s) {
    return die(s.error().chain_text());
  }
  std::printf("seconds=%.3f max_rss_kib=%ld files=%zu\n", took.count(), max_rss_kib(), list.files.size());
  return 0;
}

int verify(const std::filesystem::path& root) {
  QuietReporter reporter;
  const auto t0 = std::chrono::steady_clock::now();
  auto report = launcher::install::verify_version(root, "1", reporter);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  if (!report) return die(report.error().chain_text());
  if (!report->problems.empty()) return die("verification found problems: " + report->problems.front());
  std::printf("seconds=%.3f max_rss_kib=%ld files=%llu\n", took.count(), max_rss_kib(),
              static_cast<unsigned long long>(report->file_count));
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
  if (args.size() == 3 && args[0] == "extract") return extract(args[1], args[2]);
  if (args.size() == 2 && args[0] == "verify") return verify(args[1]);
  if (args.size() == 2 && args[0] == "fsync-tree") return fsync_tree(args[1]);
  return die("usage: generate ARCHIVE | extract ARCHIVE ROOT | verify ROOT | fsync-tree FOLDER");
}
