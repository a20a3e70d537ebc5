// Driver for install_extract_bench.sh: times the launcher's extraction and
// verification. It needs nothing but the install module, so the release
// build makes it too and the script can time both builds in one run.
//   install_extract_bench extract ARCHIVE ROOT  unpacks into ROOT/versions/1 with files.json
//   install_extract_bench verify ROOT           verifies ROOT/versions/1
// Both print "seconds=S max_rss_kib=K files=N". The archive and the limits
// the script compares with come from install_bench_tools.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "install/archive.h"
#include "install/files.h"
#include "install/layout.h"
#include "install/verify.h"

namespace {

using launcher::bench::max_rss_kib;
using launcher::install::FileList;

int die(const std::string& what) { return launcher::bench::die("install_extract_bench", what); }

class QuietReporter : public launcher::ProgressReporter {
 public:
  void set_phase(launcher::TaskPhase) override {}
  void progress(std::uint64_t, std::uint64_t) override {}
  bool is_cancelled() const override { return false; }
};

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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "extract") return extract(args[1], args[2]);
  if (args.size() == 2 && args[0] == "verify") return verify(args[1]);
  return die("usage: extract ARCHIVE ROOT | verify ROOT");
}
