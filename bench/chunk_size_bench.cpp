// Picks the chunk sizes by what an edit costs: a game-like file of random
// data is cut, edited as a patch would edit it, and cut again, and the bytes
// of the chunks the old file does not have are what a player would fetch.
// Every size is tried with normalization 0 (one mask) and 1 (FastCDC's
// default), as a plain cut with the same minimum is said to deduplicate
// better than the normalised one.
//   chunk_size_bench [MIB]   (default 256)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/sha256.h"
#include "delta/chunker.h"

namespace {

using launcher::delta::Chunker;
using launcher::delta::ChunkSizes;
using Bytes = std::vector<std::byte>;

Bytes random_bytes(std::size_t size, std::uint64_t seed) {
  Bytes data(size);
  std::mt19937_64 generator(seed);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    std::memcpy(&data[i], &word, std::min<std::size_t>(8, size - i));
  }
  return data;
}

struct Cuts {
  std::vector<std::string> digests;
  std::vector<std::size_t> lengths;
};

Cuts cut_all(const Chunker& chunker, std::span<const std::byte> data) {
  Cuts cuts;
  while (!data.empty()) {
    const std::size_t length = chunker.cut(data).length;
    cuts.digests.push_back(launcher::sha256_hex(data.first(length)));
    cuts.lengths.push_back(length);
    data = data.subspan(length);
  }
  return cuts;
}

// Bytes of the chunks of `edited` that `old` does not hold, each counted once.
std::size_t new_bytes(const Cuts& old, const Cuts& edited) {
  const std::set<std::string> known(old.digests.begin(), old.digests.end());
  std::set<std::string> counted;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < edited.digests.size(); ++i) {
    if (!known.contains(edited.digests[i]) && counted.insert(edited.digests[i]).second) bytes += edited.lengths[i];
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const Bytes original = random_bytes(mib << 20, 1);
  // One placement of an edit says little: each edit is made at TRIALS places
  // along the file and the new bytes are averaged.
  constexpr int TRIALS = 8;
  const Bytes inserted_a = random_bytes(64 << 10, 2);
  const Bytes overwrite = random_bytes(4 << 10, 3);
  const Bytes inserted_b = random_bytes(1 << 20, 4);
  std::vector<Bytes> edits_a, edits_b;
  for (int t = 0; t < TRIALS; ++t) {
    // Edit A: 64 KiB inserted at one place, 4 KiB overwritten far from it.
    const std::size_t at = original.size() / 2 + (t - TRIALS / 2) * (original.size() / (3 * TRIALS)) + 4099 * t;
    Bytes a = original;
    std::memcpy(&a[(at + original.size() / 3) % (original.size() - overwrite.size())], overwrite.data(), overwrite.size());
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), inserted_a.begin(), inserted_a.end());
    edits_a.push_back(std::move(a));
    // Edit B: 1 MiB inserted at the same place.
    Bytes b = original;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), inserted_b.begin(), inserted_b.end());
    edits_b.push_back(std::move(b));
  }
  const double changed_a = 68 << 10, changed_b = 1 << 20;

  std::printf("file %zu MiB; new bytes averaged over %d places; A = 64 KiB inserted + 4 KiB overwritten (68 KiB changed),"
              " B = 1 MiB inserted\n", mib, TRIALS);
  std::printf("%8s %8s %8s %4s %9s %10s %12s %7s %12s %7s\n", "avg", "min", "max", "norm", "chunks", "mean chunk",
              "A new bytes", "A/chg", "B new bytes", "B/chg");
  for (const std::uint32_t avg : {32u << 10, 64u << 10, 128u << 10}) {
    for (const std::uint32_t divisor : {2u, 4u}) {
      for (const std::uint32_t normalization : {0u, 1u}) {
        const ChunkSizes sizes{avg / divisor, avg, 4 * avg, normalization};
        auto chunker = Chunker::make(sizes);
        if (!chunker) return launcher::bench::die("chunk_size_bench", chunker.error().chain_text());
        const Cuts old = cut_all(*chunker, original);
        double a = 0, b = 0;
        for (int t = 0; t < TRIALS; ++t) {
          a += static_cast<double>(new_bytes(old, cut_all(*chunker, edits_a[t]))) / TRIALS;
          b += static_cast<double>(new_bytes(old, cut_all(*chunker, edits_b[t]))) / TRIALS;
        }
        std::printf("%8u %8u %8u %4u %9zu %10zu %12.0f %7.3f %12.0f %7.3f\n", sizes.avg, sizes.min, sizes.max,
                    normalization, old.digests.size(), original.size() / old.digests.size(), a, a / changed_a, b,
                    b / changed_b);
      }
    }
  }
  return 0;
}
