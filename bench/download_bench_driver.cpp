// Downloads one artifact with download_artifact and prints the wall time and
// how far the peak resident memory rose above what it was before the call.
//   download_bench_driver URL PARTIAL_PATH SHA256 SIZE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "download/download.h"
#include "manifest/endpoints.h"

namespace {

class QuietReporter final : public launcher::ProgressReporter {
 public:
  void set_phase(launcher::TaskPhase) override {}
  void progress(std::uint64_t, std::uint64_t) override {}
  bool is_cancelled() const override { return false; }
};

// The process's peak resident set so far, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL PARTIAL_PATH SHA256 SIZE\n", argv[0]);
    return 2;
  }
  launcher::manifest::Artifact artifact{"artifact", argv[3], std::strtoull(argv[4], nullptr, 10)};
  // Everything the call needs before it starts (the client, libcurl's global
  // state) counts as baseline.
  launcher::manifest::HttpClient client = launcher::manifest::make_download_client(false);
  QuietReporter reporter;
  const long before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  launcher::Status result = launcher::download::download_artifact(client, argv[1], argv[2], artifact, reporter);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = peak_rss_kib();
  if (!result) {
    std::fprintf(stderr, "download failed: %s\n", result.error().chain_text().c_str());
    return 1;
  }
  std::printf("seconds=%.3f peak_before_kib=%ld peak_after_kib=%ld\n", seconds, before, after);
  return 0;
}
