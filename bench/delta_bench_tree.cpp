// The game trees, publishes and yardsticks of bench/delta_bench.sh. Each
// command prints key=value lines that the script reads.
//   generate TREE [PAK_MIB]         a game-like tree: a pak (1 GiB unless
//                                   given), the game executable and a few
//                                   thousand small files
//   edit TREE EDIT                  changes the tree by EDIT (a, b, chain1 to
//                                   chain10, one-percent), replacing each changed file by
//                                   rename, and prints the changed bytes and
//                                   what a fixed 1 MiB grid would move
//   publish TREE STORE              delta::publish, timed, with its peak memory
//   install TREE STORE ROOT_HEX INSTALL VERSION
//                                   makes INSTALL hold VERSION as the launcher
//                                   leaves it: the files (linked to the tree's),
//                                   files.json, the index kept beside it, the pointer
//   delta STORE FROM_HEX TO_HEX     what an update from the one index to the
//                                   other must fetch: the stored bytes of the
//                                   chunks FROM lacks, and the index pages
//   write-limit FILE BYTES          writes BYTES from memory to a new file and
//                                   flushes it: the disk's time for the bytes alone
// Content is seeded, so every run builds the same trees.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/hex.h"
#include "delta/publish.h"
#include "delta/store.h"
#include "delta/update.h"
#include "install/files.h"
#include "install/layout.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using launcher::bench::die;

constexpr const char* PROGRAM = "delta_bench_tree";
constexpr std::uint64_t MIB = 1 << 20;
constexpr std::uint64_t SMALL_FILES_BYTES = 448 * MIB;
constexpr std::uint64_t GRID_BLOCK = MIB;
constexpr const char* PAK = "Dunmarrow/data/world.pak";

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// splitmix64: fast, and random enough that Zstandard finds nothing to
// compress. The seed is mixed first: splitmix's streams from seeds s and
// s + 1 are the same stream one word apart, which would make neighbouring
// pieces of a file copies of each other and the chunker find them.
void fill_random(std::span<char> out, std::uint64_t seed) {
  std::uint64_t state = mix(seed ^ 0x5851f42d4c957f2dull);
  for (std::size_t i = 0; i < out.size(); i += 8) {
    const std::uint64_t z = mix(state += 0x9e3779b97f4a7c15ull);
    std::memcpy(out.data() + i, &z, std::min<std::size_t>(8, out.size() - i));
  }
}

// Writes `size` seeded random bytes, 8 MiB pieces each seeded from `seed`.
void write_random(std::ofstream& out, std::uint64_t size, std::uint64_t seed) {
  std::vector<char> piece(8 * MIB);
  for (std::uint64_t done = 0, n = 0; done < size; done += piece.size(), ++n) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done));
    fill_random(std::span(piece).first(take), seed * 1000003 + n);
    out.write(piece.data(), static_cast<std::streamsize>(take));
  }
}

void put_random_file(const fs::path& path, std::uint64_t size, std::uint64_t seed, bool executable = false) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    write_random(out, size, seed);
  }
  if (executable) fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

int generate(const fs::path& tree, std::uint64_t pak_mib) {
  put_random_file(tree / "Dunmarrow/Dunmarrow.exe", 2 * MIB, 1, true);
  put_random_file(tree / PAK, pak_mib * MIB, 2);
  // Sizes spread evenly on a log scale from 1 KiB to 1 MiB, as a game's
  // scripts, sounds and textures are.
  std::mt19937_64 sizes(3);
  std::uniform_real_distribution<double> exponent(10.0, 20.0);
  std::uint64_t total = 0;
  int count = 0;
  while (total < SMALL_FILES_BYTES) {
    const auto size = static_cast<std::uint64_t>(std::exp2(exponent(sizes)));
    char name[64];
    std::snprintf(name, sizeof name, "Dunmarrow/data/assets/%02d/%04d.bin", count / 100, count);
    put_random_file(tree / name, size, 1000 + static_cast<std::uint64_t>(count));
    total += size;
    ++count;
  }
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  std::printf("small_files=%d small_bytes=%llu tree_bytes=%llu\n", count, static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(bytes));
  return 0;
}

// One change to a file, at an offset of the old file: `written` new bytes
// take the place of `replaced` old ones (0 for an insertion).
struct Splice {
  std::uint64_t at = 0;
  std::uint64_t written = 0;
  std::uint64_t replaced = 0;
};

// Writes the old file with the splices (sorted, not overlapping) into `out`.
void write_spliced(const fs::path& old_path, const fs::path& out_path, const std::vector<Splice>& splices,
                   std::uint64_t seed) {
  std::ifstream in(old_path, std::ios::binary);
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(8 * MIB);
  const auto copy = [&](std::uint64_t n) {
    while (n > 0) {
      const auto take = static_cast<std::streamsize>(std::min<std::uint64_t>(n, buffer.size()));
      in.read(buffer.data(), take);
      out.write(buffer.data(), in.gcount());
      if (in.gcount() == 0) return;
      n -= static_cast<std::uint64_t>(in.gcount());
    }
  };
  std::uint64_t position = 0;
  for (std::size_t i = 0; i < splices.size(); ++i) {
    copy(splices[i].at - position);
    write_random(out, splices[i].written, seed * 31 + i);
    in.seekg(static_cast<std::streamoff>(splices[i].at + splices[i].replaced));
    position = splices[i].at + splices[i].replaced;
  }
  copy(UINT64_MAX);
}

// What a fixed grid of 1 MiB blocks moves for the new file: each block
// whose bytes differ from the old file's block of the same number.
std::uint64_t grid_moved(const fs::path& old_path, const fs::path& new_path) {
  std::ifstream old_in(old_path, std::ios::binary), new_in(new_path, std::ios::binary);
  std::vector<char> a(GRID_BLOCK), b(GRID_BLOCK);
  std::uint64_t moved = 0;
  for (;;) {
    new_in.read(b.data(), static_cast<std::streamsize>(b.size()));
    const auto n = static_cast<std::size_t>(new_in.gcount());
    if (n == 0) break;
    old_in.read(a.data(), static_cast<std::streamsize>(a.size()));
    const auto m = static_cast<std::size_t>(old_in.gcount());
    if (m != n || std::memcmp(a.data(), b.data(), n) != 0) moved += n;
  }
  return moved;
}

struct EditTotals {
  std::uint64_t changed_bytes = 0;       // new bytes written by the edit
  std::uint64_t changed_files = 0;
  std::uint64_t changed_file_bytes = 0;  // the changed files' whole sizes
  std::uint64_t grid_bytes = 0;
};

// Replaces `path` by its edited form (written beside it, then renamed over
// it, so a linked installed copy keeps the old bytes).
void replace_edited(const fs::path& path, const std::vector<Splice>& splices, std::uint64_t seed, EditTotals& totals) {
  const fs::path edited = path.string() + ".edit";
  write_spliced(path, edited, splices, seed);
  totals.grid_bytes += grid_moved(path, edited);
  totals.changed_files += 1;
  totals.changed_file_bytes += fs::file_size(edited);
  for (const Splice& s : splices) totals.changed_bytes += s.written;
  fs::rename(edited, path);
}

std::vector<fs::path> small_files(const fs::path& tree) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree / "Dunmarrow/data/assets")) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::ranges::sort(files);
  return files;
}

// Rewrites each chosen small file whole with new bytes of the same size.
void rewrite_small(const std::vector<fs::path>& files, const std::vector<std::size_t>& chosen, std::uint64_t seed,
                   EditTotals& totals) {
  for (std::size_t i : chosen) {
    const std::uint64_t size = fs::file_size(files[i]);
    replace_edited(files[i], {{0, size, size}}, seed * 7919 + i, totals);
  }
}

// `count` distinct numbers below `n`, from a seeded shuffle.
std::vector<std::size_t> pick(std::size_t n, std::size_t count, std::uint64_t seed) {
  std::vector<std::size_t> all(n);
  std::iota(all.begin(), all.end(), 0);
  std::mt19937_64 generator(seed);
  std::ranges::shuffle(all, generator);
  all.resize(std::min(count, n));
  return all;
}

int edit(const fs::path& tree, const std::string& name) {
  const fs::path pak = tree / PAK;
  const std::uint64_t size = fs::file_size(pak);
  const std::vector<fs::path> files = small_files(tree);
  EditTotals totals;
  if (name == "a") {
    // 4 KiB overwritten a quarter in, 64 KiB inserted in the middle, and 2 % of the small files changed.
    replace_edited(pak, {{size / 4, 4 << 10, 4 << 10}, {size / 2, 64 << 10, 0}}, 11, totals);
    rewrite_small(files, pick(files.size(), (files.size() + 25) / 50, 12), 12, totals);
  } else if (name == "b") {
    replace_edited(pak, {{size / 8 * 3, MIB, 0}}, 21, totals);
  } else if (name.starts_with("chain")) {
    // Each of ten releases inserts 64 KiB at its own place in the pak,
    // overwrites 4 KiB further on, and changes six small files: four of a
    // set of twelve that most releases touch again (the game's scripts and
    // tables), two of all the others.
    const int k = std::atoi(name.c_str() + 5);
    if (k < 1 || k > 10) return die(PROGRAM, "chain edits are chain1 to chain10");
    const std::uint64_t at = size / 100 * static_cast<std::uint64_t>(5 + 9 * (k - 1));
    replace_edited(pak, {{at, 64 << 10, 0}, {at + size / 50, 4 << 10, 4 << 10}}, 30 + static_cast<std::uint64_t>(k),
                   totals);
    const std::vector<std::size_t> hot = pick(files.size(), 12, 40);
    std::vector<std::size_t> chosen;
    for (std::size_t i : pick(hot.size(), 4, 50 + static_cast<std::uint64_t>(k))) chosen.push_back(hot[i]);
    for (std::size_t i : pick(files.size(), 64, 60 + static_cast<std::uint64_t>(k))) {
      if (chosen.size() == 6) break;
      if (std::ranges::find(hot, i) == hot.end()) chosen.push_back(i);
    }
    rewrite_small(files, chosen, 70 + static_cast<std::uint64_t>(k), totals);
  } else if (name == "one-percent") {
    // Small files rewritten until 1 % of the tree's bytes changed: the re-publish's yardstick.
    std::uint64_t tree_bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      if (entry.is_regular_file()) tree_bytes += entry.file_size();
    }
    for (std::size_t i : pick(files.size(), files.size(), 80)) {
      if (totals.changed_bytes * 100 >= tree_bytes) break;
      rewrite_small(files, {i}, 81, totals);
    }
  } else {
    return die(PROGRAM, "unknown edit " + name);
  }
  std::printf("changed_bytes=%llu changed_files=%llu changed_file_bytes=%llu grid_bytes=%llu\n",
              static_cast<unsigned long long>(totals.changed_bytes),
              static_cast<unsigned long long>(totals.changed_files),
              static_cast<unsigned long long>(totals.changed_file_bytes),
              static_cast<unsigned long long>(totals.grid_bytes));
  return 0;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int publish(const fs::path& tree, const fs::path& store) {
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  auto published = launcher::delta::publish(tree, store);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  if (!published) return die(PROGRAM, published.error().chain_text());
  std::printf(
      "root=%s root_size=%llu bytes=%llu chunks=%llu new_chunks=%llu new_plain_bytes=%llu new_stored_bytes=%llu "
      "index_bytes=%llu seconds=%.3f cpu_seconds=%.3f peak_rss_kib=%ld\n",
      launcher::delta::digest_hex(published->root).c_str(), static_cast<unsigned long long>(published->root_size),
      static_cast<unsigned long long>(published->bytes), static_cast<unsigned long long>(published->chunks),
      static_cast<unsigned long long>(published->new_chunks),
      static_cast<unsigned long long>(published->new_plain_bytes),
      static_cast<unsigned long long>(published->new_stored_bytes),
      static_cast<unsigned long long>(published->index_bytes), seconds, cpu, launcher::bench::max_rss_kib());
  return 0;
}

launcher::Result<launcher::delta::Index> stored_index(const fs::path& store, const std::string& hex) {
  launcher::delta::Digest digest{};
  if (!launcher::hex_decode(hex, digest)) return launcher::fail("not a digest: " + hex);
  return launcher::delta::read_stored_index(store, digest);
}

void check(const launcher::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s: %s\n", PROGRAM, what, status.error().chain_text().c_str());
    std::exit(1);
  }
}

int install(const fs::path& tree, const fs::path& store, const std::string& root_hex, const fs::path& root,
            const std::string& version) {
  auto index = stored_index(store, root_hex);
  if (!index) return die(PROGRAM, index.error().chain_text());
  const fs::path folder = launcher::install::version_folder(root, version);
  launcher::install::FileList list;
  for (const auto& file : index->files) {
    check(launcher::install::make_folders((folder / file.path).parent_path()), "folder");
    check(launcher::install::link_or_copy_file(tree / file.path, folder / file.path), "link");
    list.files.push_back({file.path, file.size, launcher::hex_encode(file.sha256)});
  }
  check(launcher::install::write_file_durably(folder / launcher::install::FILE_LIST_NAME,
                                              launcher::install::file_list_text(list)),
        "files.json");
  const fs::path kept = folder / launcher::delta::STORE_FOLDER;
  fs::create_directories(kept / "roots");
  fs::create_directories(kept / "pages");
  launcher::delta::Digest digest{};
  launcher::hex_decode(root_hex, digest);
  fs::copy_file(launcher::delta::root_path(store, digest), launcher::delta::root_path(kept, digest));
  for (const auto& page : index->pages) {
    fs::copy_file(launcher::delta::page_path(store, page.digest), launcher::delta::page_path(kept, page.digest));
  }
  auto pointer = launcher::install::write_pointer(root, version, std::nullopt);
  if (!pointer) return die(PROGRAM, pointer.error().chain_text());
  std::printf("installed=%s files=%zu\n", version.c_str(), list.files.size());
  return 0;
}

int delta(const fs::path& store, const std::string& from_hex, const std::string& to_hex) {
  auto from = stored_index(store, from_hex);
  auto to = stored_index(store, to_hex);
  if (!from || !to) return die(PROGRAM, (from ? to.error() : from.error()).chain_text());
  std::set<launcher::delta::Digest> held, taken;
  for (const auto& file : from->files) {
    for (const auto& chunk : file.chunks) held.insert(chunk.digest);
  }
  std::uint64_t chunks = 0, chunk_bytes = 0, plain_bytes = 0;
  for (const auto& file : to->files) {
    for (const auto& chunk : file.chunks) {
      if (held.contains(chunk.digest) || !taken.insert(chunk.digest).second) continue;
      ++chunks;
      chunk_bytes += chunk.stored_size;
      plain_bytes += chunk.plain_size;
    }
  }
  std::set<launcher::delta::Digest> held_pages;
  for (const auto& page : from->pages) held_pages.insert(page.digest);
  std::uint64_t index_bytes = to->root_size;
  for (const auto& page : to->pages) {
    if (!held_pages.contains(page.digest)) index_bytes += page.size;
  }
  std::printf("chunks=%llu chunk_bytes=%llu plain_bytes=%llu index_bytes=%llu\n",
              static_cast<unsigned long long>(chunks), static_cast<unsigned long long>(chunk_bytes),
              static_cast<unsigned long long>(plain_bytes), static_cast<unsigned long long>(index_bytes));
  return 0;
}

int write_limit(const fs::path& path, std::uint64_t bytes) {
  std::vector<char> piece(8 * MIB);
  fill_random(piece, 99);
  const auto t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return die(PROGRAM, "cannot create " + path.string());
  for (std::uint64_t done = 0; done < bytes;) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), bytes - done));
    const ssize_t n = ::write(fd, piece.data(), take);
    if (n <= 0) return die(PROGRAM, "write failed");
    done += static_cast<std::uint64_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return die(PROGRAM, "fsync failed");
  std::printf("seconds=%.3f\n", std::chrono::duration<double>(Clock::now() - t0).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto command = [&](const char* name, std::size_t count) { return args.size() == count + 1 && args[0] == name; };
  if (command("generate", 1)) return generate(args[1], 1024);
  if (command("generate", 2)) return generate(args[1], std::strtoull(args[2].c_str(), nullptr, 10));
  if (command("edit", 2)) return edit(args[1], args[2]);
  if (command("publish", 2)) return publish(args[1], args[2]);
  if (command("install", 5)) return install(args[1], args[2], args[3], args[4], args[5]);
  if (command("delta", 3)) return delta(args[1], args[2], args[3]);
  if (command("write-limit", 2)) return write_limit(args[1], std::strtoull(args[2].c_str(), nullptr, 10));
  return die(PROGRAM, "usage: see the comment at the top of bench/delta_bench_tree.cpp");
}
