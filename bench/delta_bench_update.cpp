// Updates an install root by chunks through the launcher's own path
// (install::install_release with the delta module's chunk updates, as the
// engine and the console flow call it) and prints what the update cost this
// process: wall time, bytes written to disk (from /proc/self/io) and peak
// memory, then checks the new version against its files.json.
//   delta_bench_update ROOT BASE_URL VERSION ROOT_HEX ROOT_SIZE
// The manifest names an archive the server does not have, so a fall back to
// the archive path fails the run instead of passing for an update by chunks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "delta/update.h"
#include "install/layout.h"
#include "install/release.h"
#include "install/verify.h"

namespace {

using launcher::bench::die;
constexpr const char* PROGRAM = "delta_bench_update";

// Remembers the largest total announced while downloading: the bytes the
// launcher says the update will fetch.
class CountingReporter final : public launcher::ProgressReporter {
 public:
  void set_phase(launcher::TaskPhase phase) override { phase_ = phase; }
  void progress(std::uint64_t, std::uint64_t total) override {
    if (phase_ == launcher::TaskPhase::downloading && total > announced_) announced_ = total;
  }
  bool is_cancelled() const override { return false; }
  std::uint64_t announced() const { return announced_; }

 private:
  launcher::TaskPhase phase_{};
  std::uint64_t announced_ = 0;
};

// A number from a "name: value" line of a /proc file.
long long proc_value(const char* file, const std::string& name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return std::strtoll(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return die(PROGRAM, "usage: delta_bench_update ROOT BASE_URL VERSION ROOT_HEX ROOT_SIZE");
  const std::filesystem::path root = argv[1];
  auto base = launcher::manifest::validate_base_url(argv[2]);
  if (!base) return die(PROGRAM, base.error().chain_text());
  launcher::manifest::Manifest manifest;
  manifest.version = argv[3];
  const std::string platform(launcher::manifest::CURRENT_PLATFORM);
  manifest.platforms[platform] = {"Dunmarrow-Linux.tar.gz", std::string(64, '0'), 1};
  manifest.indexes[platform] = {argv[4], std::strtoull(argv[5], nullptr, 10)};
  auto pointer = launcher::install::read_pointer(root);
  if (!pointer) return die(PROGRAM, pointer.error().chain_text());
  launcher::install::TransferOptions options;
  options.chunks = launcher::delta::chunk_updates();
  if (options.chunks == nullptr) return die(PROGRAM, "this build does not update by chunks");
  const launcher::manifest::Servers servers(*base);
  CountingReporter reporter;

  const long rss_before = proc_value("/proc/self/status", "VmHWM");
  const long long written_before = proc_value("/proc/self/io", "write_bytes");
  const long long cancelled_before = proc_value("/proc/self/io", "cancelled_write_bytes");
  const auto t0 = std::chrono::steady_clock::now();
  auto updated = launcher::install::install_release(root, servers, manifest, pointer->current, reporter, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long long written = proc_value("/proc/self/io", "write_bytes") - written_before;
  const long long cancelled = proc_value("/proc/self/io", "cancelled_write_bytes") - cancelled_before;
  const long rss_after = proc_value("/proc/self/status", "VmHWM");
  if (!updated) return die(PROGRAM, updated.error().chain_text());

  launcher::install::VerifyReport report;
  {
    CountingReporter quiet;
    auto verified = launcher::install::verify_version(root, manifest.version, quiet);
    if (!verified) return die(PROGRAM, verified.error().chain_text());
    report = std::move(*verified);
  }
  if (!report.problems.empty()) return die(PROGRAM, "the new version fails verification: " + report.problems.front());
  std::printf(
      "seconds=%.3f write_bytes=%lld cancelled_write_bytes=%lld announced_bytes=%llu peak_rss_kib=%ld "
      "rss_before_kib=%ld verified_files=%llu\n",
      seconds, written, cancelled, static_cast<unsigned long long>(reporter.announced()), rss_after, rss_before,
      static_cast<unsigned long long>(report.file_count));
  return 0;
}
