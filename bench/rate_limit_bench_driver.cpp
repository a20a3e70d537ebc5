// Downloads one artifact with download_artifact under a speed limit and
// prints the rate it got over a window of the transfer, then stops it.
//   rate_limit_bench_driver URL PARTIAL_PATH SIZE MBPS SECONDS
// MBPS 0 runs without a limit. The window starts at the first byte; a file
// that ends before the window is measured whole.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "download/download.h"
#include "manifest/endpoints.h"
#include "manifest/rate_limit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the first byte came and cancels once the window has passed.
class WindowReporter final : public launcher::ProgressReporter {
 public:
  explicit WindowReporter(double seconds) : window_(seconds) {}
  void set_phase(launcher::TaskPhase phase) override { downloading_ = phase == launcher::TaskPhase::downloading; }
  void progress(std::uint64_t done, std::uint64_t) override {
    if (!downloading_ || done == 0 || ended_) return;
    const Clock::time_point now = Clock::now();
    if (!first_) {
      first_ = now;
      first_done_ = done;
      return;
    }
    seconds_ = std::chrono::duration<double>(now - *first_).count();
    bytes_ = done - first_done_;
    ended_ = seconds_ >= window_;
  }
  bool is_cancelled() const override { return ended_; }

  // Whether the window ended the transfer; if not, the figures are those of the whole file.
  bool ended() const { return ended_; }
  double seconds() const { return seconds_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  double window_;
  bool downloading_ = false;
  std::optional<Clock::time_point> first_;
  std::uint64_t first_done_ = 0;
  bool ended_ = false;
  double seconds_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s URL PARTIAL_PATH SIZE MBPS SECONDS\n", argv[0]);
    return 2;
  }
  // The digest is never reached: the window ends the transfer first.
  launcher::manifest::Artifact artifact{"artifact", std::string(64, '0'), std::strtoull(argv[3], nullptr, 10)};
  const double mbps = std::strtod(argv[4], nullptr);
  launcher::manifest::limit_downloads(mbps > 0 ? std::optional(mbps) : std::nullopt);
  const launcher::manifest::HttpClient client = launcher::manifest::make_download_client(false);
  WindowReporter reporter(std::strtod(argv[5], nullptr));
  const launcher::Status result = launcher::download::download_artifact(client, argv[1], argv[2], artifact, reporter);
  // Only a window's end or the whole file (whose made-up digest fails) may end the transfer.
  if (!reporter.ended() && (result || result.error().find_kind(launcher::ErrorKind::corrupt) == nullptr)) {
    std::fprintf(stderr, "download failed: %s\n",
                 result ? "the made-up digest matched" : result.error().chain_text().c_str());
    return 1;
  }
  std::printf("whole_file=%d seconds=%.3f bytes=%llu mbps=%.3f\n", reporter.ended() ? 0 : 1, reporter.seconds(),
              static_cast<unsigned long long>(reporter.bytes()),
              static_cast<double>(reporter.bytes()) / 1e6 / reporter.seconds());
  return 0;
}
