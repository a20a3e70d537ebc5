// Times publishing into a chunk store on one thread: a tree of one large
// file of random data (new to the store, so every chunk is hashed,
// compressed and written), then the same tree with 1 MiB inserted into the
// file (every chunk is hashed again, only the new ones are stored), and
// prints the peak memory, which must not grow with the file.
//   publish_bench FOLDER [MIB]   (default 1024); FOLDER is emptied first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_support.h"
#include "delta/publish.h"

namespace {

using Clock = std::chrono::steady_clock;

void write_random(std::ofstream& out, std::uint64_t size, std::uint64_t seed) {
  std::string piece(8 << 20, '\0');
  for (std::uint64_t done = 0; done < size; done += piece.size()) {
    std::mt19937_64 generator(seed + done);
    for (std::size_t i = 0; i < piece.size(); i += 8) {
      const std::uint64_t word = generator();
      std::memcpy(piece.data() + i, &word, 8);
    }
    out.write(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - done)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return launcher::bench::die("publish_bench", "usage: publish_bench FOLDER [MIB]");
  const std::filesystem::path folder = argv[1];
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  std::filesystem::remove_all(folder);
  for (int v = 1; v <= 2; ++v) {
    const std::filesystem::path data = folder / ("game" + std::to_string(v)) / "Dunmarrow/data";
    std::filesystem::create_directories(data);
    std::ofstream out(data / "world.pak", std::ios::binary);
    write_random(out, (mib << 20) / 2, 1);
    if (v == 2) write_random(out, 1 << 20, 2);
    write_random(out, (mib << 20) / 2, 3);
  }
  const long before = launcher::bench::max_rss_kib();
  for (int v = 1; v <= 2; ++v) {
    const auto t0 = Clock::now();
    auto published = launcher::delta::publish(folder / ("game" + std::to_string(v)), folder / "store");
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!published) return launcher::bench::die("publish_bench", published.error().chain_text());
    std::printf("release %d: %llu bytes in %.2f s = %.0f MB/s read; %llu new chunks, %llu new bytes stored; index %llu bytes\n",
                v, static_cast<unsigned long long>(published->bytes), seconds,
                static_cast<double>(published->bytes) / seconds / 1e6,
                static_cast<unsigned long long>(published->new_chunks),
                static_cast<unsigned long long>(published->new_stored_bytes),
                static_cast<unsigned long long>(published->index_bytes));
  }
  std::printf("peak memory %ld KiB (%ld KiB before publishing)\n", launcher::bench::max_rss_kib(), before);
  std::filesystem::remove_all(folder);
  return 0;
}
