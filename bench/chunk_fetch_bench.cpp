// Fetching an update by chunks at a long round trip: a loopback server that
// waits 50 ms before each answer serves a chunk store, and an installed
// release lacks a block of new data of the next one. The time to fetch the
// chunks (ranges in flight at once, each chunk checked and kept) is set
// beside the time to fetch the same number of bytes as one request from the
// same server, with the same HTTP client: their ratio is what the round trip
// and the requests cost. Prints one line per size of new data, and one for
// the last size spread over 64 new files.
//
//   chunk_fetch_bench [MIB ...]   (default 8 32 128)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "delta/publish.h"
#include "delta/store.h"
#include "delta/update.h"
#include "install/layout.h"
#include "manifest/endpoints.h"
#include "manifest/http_client.h"
#include "manifest/servers.h"
#include "support/http_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using launcher::bench::die;
constexpr auto ROUND_TRIP = std::chrono::milliseconds(50);
constexpr std::size_t MIB = 1 << 20;

void write_random(std::ofstream& out, std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<std::uint64_t> block(MIB / 8);
  for (std::size_t done = 0; done < size; done += MIB) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(std::min(MIB, size - done)));
  }
}

// The game of `version`: a 32 MiB pak, and in the second one `fresh` bytes
// of new data in its middle, or, for `files` above one, as that many new
// files.
void write_game(const fs::path& folder, int version, std::size_t fresh, std::size_t files) {
  fs::create_directories(folder / "Dunmarrow/data");
  std::ofstream(folder / "Dunmarrow/Dunmarrow.exe") << "game";
  std::ofstream pak(folder / "Dunmarrow/data/world.pak", std::ios::binary);
  write_random(pak, 16 * MIB, 1);
  if (version == 2 && files == 1) write_random(pak, fresh, 2);
  write_random(pak, 16 * MIB, 3);
  if (version != 2 || files == 1) return;
  for (std::size_t i = 0; i < files; ++i) {
    std::ofstream part(folder / ("Dunmarrow/data/part" + std::to_string(i) + ".pak"), std::ios::binary);
    write_random(part, fresh / files, 10 + i);
  }
}

// Serves `folder` at /d/ after ROUND_TRIP, whole or by one closed range, and
// /blob/N as N bytes.
class SlowServer {
 public:
  explicit SlowServer(fs::path folder)
      : folder_(std::move(folder)),
        server_([this](const launcher::test::HttpRequest& r, launcher::test::HttpConnection& c) { serve(r, c); }) {}
  std::string url(std::string_view path) const { return server_.url(path); }
  std::size_t requests() const { return server_.request_count(); }

 private:
  void serve(const launcher::test::HttpRequest& r, launcher::test::HttpConnection& c) {
    if (!c.sleep_for(ROUND_TRIP)) return;
    const std::string path = r.path();
    if (path.starts_with("/blob/")) {
      const std::size_t size = std::strtoull(path.c_str() + 6, nullptr, 10);
      if (blob_.size() != size) blob_.assign(size, 'x');
      return c.respond(200, blob_);
    }
    const fs::path file = folder_ / path.substr(3);
    std::ifstream in(file, std::ios::binary);
    if (!path.starts_with("/d/") || !in) return c.respond(404, "no");
    const auto range = r.header("Range");
    if (!range) return c.respond(200, std::string(std::istreambuf_iterator<char>(in), {}));
    std::uint64_t first = 0, last = 0;
    std::sscanf(range->c_str(), "bytes=%llu-%llu", reinterpret_cast<unsigned long long*>(&first),
                reinterpret_cast<unsigned long long*>(&last));
    std::string part(last - first + 1, '\0');
    in.seekg(static_cast<std::streamoff>(first));
    in.read(part.data(), static_cast<std::streamsize>(part.size()));
    const auto size = fs::file_size(file);
    c.respond(206, part,
              {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                     std::to_string(size)}});
  }

  fs::path folder_;
  std::string blob_;  // one request at a time asks for it
  launcher::test::HttpServer server_;
};

// Remembers when the fetching ends (the installing phase starts).
class Timing final : public launcher::ProgressReporter {
 public:
  void set_phase(launcher::TaskPhase phase) override {
    if (phase == launcher::TaskPhase::installing && !fetched) fetched = Clock::now();
  }
  void progress(std::uint64_t, std::uint64_t total) override {
    if (!fetched) this->total = total;
  }
  bool is_cancelled() const override { return false; }
  std::optional<Clock::time_point> fetched;
  std::uint64_t total = 0;
};

class Count final : public launcher::manifest::ResponseHandler {
 public:
  bool on_head(const launcher::manifest::ResponseHead& head) override { return head.status == 200; }
  bool on_body(std::span<const std::byte> bytes) override {
    bytes_ += bytes.size();
    return true;
  }
  std::uint64_t bytes_ = 0;
};

int run(const char* program, std::size_t fresh_mib, std::size_t files) {
  const fs::path dir = fs::temp_directory_path() / ("chunk-fetch-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path store = dir / "www/chunks";
  write_game(dir / "v1", 1, 0, files);
  write_game(dir / "v2", 2, fresh_mib * MIB, files);
  auto one = launcher::delta::publish(dir / "v1", store);
  auto two = launcher::delta::publish(dir / "v2", store);
  if (!one || !two) return die(program, "publishing failed");

  // Version 1 as installed: its files and its index kept beside them.
  const fs::path root = dir / "root";
  const fs::path installed = launcher::install::version_folder(root, "1.0");
  fs::create_directories(installed / "chunks/roots");
  fs::copy(dir / "v1/Dunmarrow", installed / "Dunmarrow", fs::copy_options::recursive);
  fs::copy(store / "pages", installed / "chunks/pages", fs::copy_options::recursive);
  fs::copy_file(launcher::delta::root_path(store, one->root), launcher::delta::root_path(installed / "chunks", one->root));

  SlowServer server(dir / "www");
  const auto base = launcher::manifest::validate_base_url(server.url("/d/"));
  if (!base) return die(program, "no base URL");
  const launcher::manifest::Servers servers(*base);
  launcher::install::TransferOptions options;
  options.chunks = launcher::delta::chunk_updates();
  const launcher::manifest::DocumentDigest index{launcher::delta::digest_hex(two->root), two->root_size};

  Timing timing;
  const std::size_t requests_before = server.requests();
  const auto start = Clock::now();
  auto staged = launcher::delta::stage_by_chunks(root, servers, index, "2.0", "1.0", timing, options);
  if (!staged) return die(program, staged.error().chain_text());
  if (!timing.fetched) return die(program, "no installing phase");
  const double chunks_s = std::chrono::duration<double>(*timing.fetched - start).count();
  const std::size_t requests = server.requests() - requests_before;

  const auto client = launcher::manifest::make_download_client(false);
  Count count;
  const auto one_start = Clock::now();
  const auto sent = client.get(server.url("/blob/" + std::to_string(timing.total)), {}, count);
  const double one_s = std::chrono::duration<double>(Clock::now() - one_start).count();
  if (!sent || count.bytes_ != timing.total) return die(program, "the single request failed");

  const double mb = static_cast<double>(timing.total) / 1e6;
  std::printf("%4zu MiB new, %2zu files: %8.1f MB in %3zu requests %6.3f s (%7.1f MB/s) | one request %6.3f s (%7.1f MB/s) | "
              "ratio %.2f\n",
              fresh_mib, files, mb, requests, chunks_s, mb / chunks_s, one_s, mb / one_s, one_s / chunks_s);
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {8, 32, 128};
  std::printf("round trip %lld ms per request; ratio = time of one request / time by chunks (1 = no cost)\n",
              static_cast<long long>(ROUND_TRIP.count()));
  for (std::size_t mib : sizes) {
    if (int failed = run(argv[0], mib, 1); failed != 0) return failed;
  }
  return run(argv[0], sizes.back(), 64);
}
