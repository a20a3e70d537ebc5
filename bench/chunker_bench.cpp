// Times the content-defined chunker on one core against SHA-256 of the same
// bytes on the same core: every chunk is hashed as it is cut, so the chunker
// keeps out of the way as long as it is the faster of the two.
//   chunker_bench [MIB]   (default 512) prints both rates and their ratio.
#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "bench/bench_support.h"
#include "core/sha256.h"
#include "delta/chunker.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double best_seconds(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  std::vector<std::byte> data(mib << 20);
  std::mt19937_64 generator(1);
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint64_t word = generator();
    std::memcpy(&data[i], &word, 8);
  }
  auto chunker = launcher::delta::Chunker::make({32 * 1024, 64 * 1024, 256 * 1024, 1});
  if (!chunker) return launcher::bench::die("chunker_bench", chunker.error().chain_text());

  std::size_t chunks = 0;
  const double cut = best_seconds(5, [&] {
    chunks = 0;
    for (std::span<const std::byte> rest(data); !rest.empty(); ++chunks) rest = rest.subspan(chunker->cut(rest).length);
  });
  std::string digest;
  const double hash = best_seconds(5, [&] { digest = launcher::sha256_hex(std::span<const std::byte>(data)); });

  const double gb = static_cast<double>(data.size()) / 1e9;
  std::printf("bytes=%zu chunks=%zu average_chunk=%zu\n", data.size(), chunks, data.size() / std::max<std::size_t>(chunks, 1));
  std::printf("chunker %.2f GB/s on one core; SHA-256 %.2f GB/s on one core; chunker/SHA-256 %.2f\n", gb / cut,
              gb / hash, hash / cut);
  return 0;
}
