// One download with the launcher's download module, through the Windows
// build's curl, Schannel and proxy settings: from the first of the servers
// given that delivers it, as a release file is downloaded. Its log lines go
// to standard error; it exits 0 once the file is in place and checked, or
// prints the error's chain text and exits 1. The Linux driver
// (tests/wine/download_wine_test.cpp) serves the addresses.
//
//   download_fetch PARTIAL SHA256 SIZE CA_FILE|- BASE_URL...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "download/download.h"
#include "manifest/endpoints.h"
#include "manifest/http_client.h"
#include "manifest/servers.h"

namespace {

using namespace std::chrono_literals;

class StandardErrorSink final : public launcher::log::Sink {
 public:
  bool enabled(launcher::log::Level level, std::string_view) const override {
    return level <= launcher::log::Level::info;
  }
  void write(launcher::log::Level, std::string_view target, std::string_view message) override {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
  }
};

class QuietReporter final : public launcher::ProgressReporter {
 public:
  void set_phase(launcher::TaskPhase) override {}
  void progress(std::uint64_t, std::uint64_t) override {}
  bool is_cancelled() const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fputs("usage: download_fetch PARTIAL SHA256 SIZE CA_FILE|- BASE_URL...\n", stderr);
    return 2;
  }
  StandardErrorSink sink;
  launcher::log::set_sink(&sink);
  if (std::string(argv[4]) != "-") launcher::manifest::set_test_ca_file(argv[4]);
  std::vector<launcher::manifest::BaseUrl> bases;
  for (int i = 5; i < argc; ++i) {
    auto base = launcher::manifest::validate_base_url(argv[i]);
    if (!base) {
      std::fprintf(stderr, "%s\n", base.error().chain_text().c_str());
      return 2;
    }
    bases.push_back(std::move(*base));
  }
  const launcher::manifest::Servers servers(std::move(bases));
  const launcher::manifest::Artifact artifact{"Dunmarrow-Windows.zip", argv[2], std::strtoull(argv[3], nullptr, 10)};
  launcher::download::RetryPolicy retry;
  // One attempt a server: each case's outcome is decided by its first answer.
  retry.max_retries = 0;
  launcher::manifest::FetchTimeouts timeouts;
  timeouts.head = 10s;
  timeouts.body_stall = 10s;
  QuietReporter reporter;
  const launcher::Status done =
      launcher::download::download_from_servers(servers, argv[1], artifact, reporter, retry, timeouts);
  launcher::log::set_sink(nullptr);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().chain_text().c_str());
    return 1;
  }
  std::fputs("downloaded\n", stdout);
  return 0;
}
