#include "delta/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "delta/chunk_codec.h"
#include "delta/plan.h"
#include "delta/store.h"
#include "install/archive.h"
#include "install/files.h"
#include "install/layout.h"
#include "manifest/endpoints.h"
#include "manifest/http_client.h"

namespace launcher::delta {
namespace {

constexpr std::string_view LOG_TARGET = "launcher::delta";
// A run that fails (a chunk failing its digest, a short answer, a dropped
// connection) is fetched once more; a second failure ends the update by
// chunks, so a server serving bad bytes never makes it loop.
constexpr int RUN_ATTEMPTS = 2;
// The manifest refuses a root the index reader would refuse anyway.
static_assert(manifest::INDEX_ROOT_MAX_BYTES == MAX_ROOT_SIZE);
// Requests in flight at once: enough to keep a link busy at a long round
// trip with runs of a megabyte or so, few enough for any static server.
constexpr std::size_t IN_FLIGHT = 4;

std::span<const std::byte> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::string store_reference(std::string_view folder, const Digest& digest, std::string_view suffix) {
  return fmt::format("{}/{}/{}{}", STORE_FOLDER, folder, digest_hex(digest), suffix);
}

// One GET of a store file whose length is known: the whole file (status 200)
// or the range [first, first + size) of it (206 with that Content-Range). Any
// other answer fails: a 200 to a Range would stream the whole pack.
class ExactBody : public manifest::ResponseHandler {
 public:
  ExactBody(std::optional<std::uint64_t> range_first, std::uint64_t size, const std::function<bool()>& stop,
            std::function<Status(std::span<const std::byte>)> sink)
      : range_first_(range_first), size_(size), stop_(stop), sink_(std::move(sink)) {}

  bool on_head(const manifest::ResponseHead& head) override {
    status_ = head.status;
    if (!range_first_) return head.status == 200;
    if (head.status != 206) return false;
    const std::string expected = fmt::format("bytes {}-{}/", *range_first_, *range_first_ + size_ - 1);
    range_ok_ = head.header("Content-Range").value_or("").starts_with(expected);
    return range_ok_;
  }
  bool on_body(std::span<const std::byte> bytes) override {
    if (bytes.size() > size_ - received_) {
      overlong_ = true;
      return false;
    }
    received_ += bytes.size();
    if (Status s = sink_(bytes); !s) {
      sink_error_ = s.error();
      return false;
    }
    return true;
  }
  bool stop_requested() const override { return stop_(); }

  // What the transfer came to, as an error unless every byte arrived.
  Status outcome(const Result<manifest::TransferEnd>& sent, std::string_view url) const {
    if (stop_()) return fail(Error::cancelled());
    if (sink_error_) return fail(*sink_error_);
    if (!sent) return fail(sent.error().wrap(std::string(url)));
    if (range_first_ && status_ == 200)
      return fail(fmt::format("{} answered a range request with the whole file", url));
    if (status_ != (range_first_ ? 206 : 200)) return fail(Error::http_status(status_, std::string(url)));
    if (range_first_ && !range_ok_) return fail(fmt::format("{} answered with another range", url));
    if (overlong_) return fail(Error::corrupt(fmt::format("{} sent more than {} bytes", url, size_)));
    if (received_ != size_) {
      return fail(Error::corrupt(fmt::format("{} ended after {} of {} bytes", url, received_, size_)));
    }
    return {};
  }

 private:
  std::optional<std::uint64_t> range_first_;
  std::uint64_t size_;
  const std::function<bool()>& stop_;
  std::function<Status(std::span<const std::byte>)> sink_;
  long status_ = 0;
  bool range_ok_ = false;
  bool overlong_ = false;
  std::uint64_t received_ = 0;
  std::optional<Error> sink_error_;
};

// Fetches from one server's chunk store; one per thread, as its HTTP client
// is. `stop` says the transfer should end (a cancel).
class StoreClient {
 public:
  StoreClient(manifest::BaseUrl base, const install::TransferOptions& options, std::function<bool()> stop)
      : base_(std::move(base)),
        client_(manifest::make_download_client(base_.is_https(), options.timeouts)),
        stop_(std::move(stop)) {}

  // A whole store file of `size` bytes, checked against `digest`.
  Result<std::vector<std::byte>> document(const std::string& reference, std::uint64_t size, const Digest& digest) {
    std::vector<std::byte> body;
    body.reserve(size);
    auto got = get(reference, std::nullopt, size, [&](std::span<const std::byte> bytes) -> Status {
      body.insert(body.end(), bytes.begin(), bytes.end());
      return {};
    });
    if (!got) return fail(got.error());
    if (sha256_digest(body) != digest) return fail(Error::checksum_mismatch().wrap(reference));
    return body;
  }

  Status get(const std::string& reference, std::optional<std::uint64_t> range_first, std::uint64_t size,
             std::function<Status(std::span<const std::byte>)> sink) {
    auto url = base_.resolve(reference);
    if (!url) return fail(url.error());
    manifest::Headers headers;
    if (range_first) headers.emplace_back("Range", fmt::format("bytes={}-{}", *range_first, *range_first + size - 1));
    ExactBody body(range_first, size, stop_, std::move(sink));
    const auto sent = client_.get(*url, headers, body);
    return body.outcome(sent, *url);
  }

 private:
  manifest::BaseUrl base_;
  manifest::HttpClient client_;
  std::function<bool()> stop_;
};

// Bad bytes or a dropped transfer may pass; an answer such as a 404 or a 200
// to a range is the server's word, and asking again changes nothing.
bool worth_another_try(const Error& error) {
  if (error.find_kind(ErrorKind::cancelled) != nullptr) return false;
  if (error.find_kind(ErrorKind::corrupt) != nullptr || error.find_kind(ErrorKind::network) != nullptr) return true;
  const Error* http = error.find_kind(ErrorKind::http);
  return http != nullptr && !http->status();
}

Result<std::vector<std::byte>> read_file_bytes(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return fail(text.error());
  const auto bytes = as_bytes(*text);
  return std::vector<std::byte>(bytes.begin(), bytes.end());
}

// The one index kept in `folder` (a version folder's chunks folder), read
// back with the checks a server's gets.
struct KeptIndex {
  Index index;
  std::filesystem::path store;
};

Result<KeptIndex> read_kept_index(const std::filesystem::path& version) {
  const std::filesystem::path store = version / STORE_FOLDER;
  std::error_code ec;
  std::optional<std::filesystem::path> root;
  for (const auto& entry : std::filesystem::directory_iterator(store / "roots", ec)) {
    if (root) return fail("the installed version keeps more than one index");
    root = entry.path();
  }
  if (ec) return fail(Error::from_error_code(ec).wrap("the installed version keeps no index"));
  if (!root) return fail("the installed version keeps no index");
  auto bytes = read_file_bytes(*root);
  if (!bytes) return fail(bytes.error());
  auto index = read_index(*bytes, store_page_source(store));
  if (!index) return fail(index.error().wrap("the installed version's index"));
  return KeptIndex{std::move(*index), store};
}

// Writes the index (its root and every page) into contents/chunks.
Status write_index(const std::filesystem::path& contents, const Digest& root_digest, std::span<const std::byte> root,
                   const std::map<Digest, std::vector<std::byte>>& pages) {
  const std::filesystem::path store = contents / STORE_FOLDER;
  if (auto s = install::make_folders(store / "roots"); !s) return s;
  if (auto s = install::make_folders(store / "pages"); !s) return s;
  const auto text = [](std::span<const std::byte> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  for (const auto& [digest, bytes] : pages) {
    if (auto s = install::write_file_durably(page_path(store, digest), text(bytes)); !s) return s;
  }
  return install::write_file_durably(root_path(store, root_digest), text(root));
}

Result<Digest> manifest_digest(const manifest::DocumentDigest& entry) {
  Digest digest{};
  if (!hex_decode(entry.sha256, digest)) return fail("invalid index digest");
  return digest;
}

// A page source that keeps every page it hands out, for write_index.
PageSource keeping(PageSource source, std::map<Digest, std::vector<std::byte>>& kept) {
  return [source = std::move(source), &kept](const PageRef& page) -> Result<std::vector<std::byte>> {
    auto bytes = source(page);
    if (bytes) kept.insert_or_assign(page.digest, *bytes);
    return bytes;
  };
}

std::filesystem::path fetched_chunks_folder(const std::filesystem::path& root) {
  return root / "downloads" / STORE_FOLDER;
}

// Where chunks come from while assembling: fetched ones from the cache in
// root/downloads (kept there verified, so a run cut short resumes), the rest
// from the installed version's files.
class ChunkSource {
 public:
  ChunkSource(std::filesystem::path cache, const std::filesystem::path& installed, const Index& index)
      : cache_(std::move(cache)) {
    for (const IndexFile& file : index.files) {
      const auto number = static_cast<std::uint32_t>(files_.size());
      files_.push_back(installed / file.path);
      std::uint64_t at = 0;
      for (const ChunkRef& chunk : file.chunks) {
        local_.try_emplace(chunk.digest, Place{number, at});
        at += chunk.plain_size;
      }
    }
  }

  std::filesystem::path cached(const Digest& digest) const { return cache_ / (digest_hex(digest) + ".chunk"); }
  bool is_cached(const Digest& digest) const { return install::is_existing_file(cached(digest)); }
  // Whether an earlier attempt fetched the whole run already.
  bool has_run(const ChunkRun& run) const {
    return std::ranges::all_of(run.chunks, [&](const ChunkRef& chunk) { return is_cached(chunk.digest); });
  }

  // Keeps a fetched chunk that passed its digest.
  Status keep(const Digest& digest, std::span<const std::byte> plain) const {
    const std::filesystem::path target = cached(digest);
    const std::filesystem::path part = cache_ / (digest_hex(digest) + ".tmp");
    (void)install::remove_file(part);
    {
      auto file = install::create_new_file(part, false);
      if (!file) return fail(file.error());
      if (auto s = write_all(file->get(), plain.data(), plain.size()); !s) return s;
    }
    return install::rename_path(part, target);
  }

  // The plain bytes of `chunk`, checked against its digest.
  Result<std::vector<std::byte>> read(const ChunkRef& chunk) const {
    std::vector<std::byte> bytes(chunk.plain_size);
    if (is_cached(chunk.digest)) {
      auto got = read_exactly(cached(chunk.digest), 0, bytes);
      if (!got) return fail(got.error());
    } else {
      const auto place = local_.find(chunk.digest);
      if (place == local_.end())
        return fail(fmt::format("chunk {} is neither installed nor fetched", digest_hex(chunk.digest)));
      auto got = read_exactly(files_[place->second.file], place->second.offset, bytes);
      if (!got) return fail(got.error());
    }
    if (sha256_digest(bytes) != chunk.digest) {
      return fail(Error::checksum_mismatch().wrap(fmt::format("chunk {}", digest_hex(chunk.digest))));
    }
    return bytes;
  }

 private:
  // A chunk's place names its file by number: a path per chunk (a path
  // keeps a copy of each of its components too) would cost a few hundred
  // bytes for every chunk of the game, most of an update's memory.
  struct Place {
    std::uint32_t file = 0;  // into files_
    std::uint64_t offset = 0;
  };

  static Status read_exactly(const std::filesystem::path& path, std::uint64_t offset, std::span<std::byte> out) {
    auto file = install::open_for_reading(path);
    if (!file) return fail(file.error());
    std::size_t done = 0;
    while (done < out.size()) {
      auto n = install::read_at(*file, offset + done, out.subspan(done));
      if (!n) return fail(n.error());
      if (*n == 0) return fail(Error::corrupt(fmt::format("{} ends early", path.string())));
      done += *n;
    }
    return {};
  }

  std::filesystem::path cache_;
  std::vector<std::filesystem::path> files_;  // the installed version's, in its index's order
  std::map<Digest, Place> local_;
};

// Fetches one run into the cache, chunk by chunk as the bytes arrive, each
// decoded and checked before it is kept; memory holds one chunk at most.
Status fetch_run(StoreClient& store, const Index& index, const ChunkRun& run, const ChunkSource& chunks,
                 const std::function<void(std::uint64_t)>& advance) {
  std::size_t next = 0;
  std::vector<std::byte> pending;
  const auto sink = [&](std::span<const std::byte> bytes) -> Status {
    advance(bytes.size());
    while (!bytes.empty()) {
      const ChunkRef& chunk = run.chunks[next];
      const std::size_t take = std::min<std::size_t>(bytes.size(), chunk.stored_size - pending.size());
      pending.insert(pending.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (pending.size() < chunk.stored_size) break;
      auto plain = decode_chunk(pending, chunk.plain_size, chunk.digest);
      if (!plain) return fail(plain.error().wrap(fmt::format("chunk {}", digest_hex(chunk.digest))));
      if (auto s = chunks.keep(chunk.digest, *plain); !s) return s;
      pending.clear();
      ++next;
    }
    return {};
  };
  const Pack& pack = index.packs[run.pack];
  return store.get(store_reference("packs", pack.digest, ".pack"), run.offset, run.size, sink);
}

// Assembles `file` at `target` from its chunks, checking its digest.
Status assemble_file(const IndexFile& file, const std::filesystem::path& target, const ChunkSource& chunks) {
  auto out = install::create_new_file(target, file.executable);
  if (!out) return fail(out.error());
  Sha256 digest;
  for (const ChunkRef& chunk : file.chunks) {
    auto bytes = chunks.read(chunk);
    if (!bytes) return fail(bytes.error());
    digest.update(*bytes);
    if (auto s = write_all(out->get(), bytes->data(), bytes->size()); !s) return s;
  }
  if (auto s = install::flush_and_close(std::move(*out)); !s) return s;
  if (digest.finish_hex() != hex_encode(file.sha256)) {
    return fail(Error::checksum_mismatch().wrap(file.path));
  }
  return {};
}

// The SHA-256 of the file at `path`.
Result<std::string> file_digest(const std::filesystem::path& path) {
  auto in = install::open_for_reading(path);
  if (!in) return fail(in.error());
  Sha256 digest;
  std::vector<std::byte> buffer(1 << 18);
  for (;;) {
    auto n = install::read_some(*in, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    digest.update(std::span(buffer).first(*n));
  }
  return digest.finish_hex();
}

// An installed file with the same bytes and mode as `file`, if any.
const IndexFile* same_installed_file(const std::map<Digest, const IndexFile*>& installed, const IndexFile& file) {
  const auto found = installed.find(file.sha256);
  if (found == installed.end()) return nullptr;
  const IndexFile* same = found->second;
  return same->size == file.size && same->executable == file.executable ? same : nullptr;
}

Result<std::vector<install::FileEntry>> assemble(const Index& index, const Index& installed_index,
                                                 const std::filesystem::path& installed,
                                                 const std::filesystem::path& contents, const ChunkSource& chunks,
                                                 ProgressReporter& reporter) {
  std::map<Digest, const IndexFile*> by_digest;
  for (const IndexFile& file : installed_index.files) by_digest.try_emplace(file.sha256, &file);
  std::vector<install::FileEntry> entries;
  std::uint64_t done = 0;
  for (const IndexFile& file : index.files) {
    if (reporter.is_cancelled()) return fail(Error::cancelled());
    const std::filesystem::path target = contents / file.path;
    if (auto s = install::make_folders(target.parent_path()); !s) return fail(s.error());
    if (const IndexFile* same = same_installed_file(by_digest, file); same != nullptr) {
      // A damaged installed file must not pass into the new version by a link.
      auto digest = file_digest(installed / same->path);
      if (!digest) return fail(digest.error());
      if (*digest != hex_encode(file.sha256)) return fail(Error::checksum_mismatch().wrap(same->path));
      if (auto s = install::clone_link_or_copy(installed / same->path, target); !s) return fail(s.error());
    } else if (auto s = assemble_file(file, target, chunks); !s) {
      return fail(s.error());
    }
    entries.push_back(install::FileEntry{file.path, file.size, hex_encode(file.sha256)});
    reporter.progress(++done, index.files.size());
  }
  return entries;
}

// Fetches every run not already in the cache with IN_FLIGHT requests at
// once, each on its own thread and client. This thread reports the bytes and
// passes a cancel on; the first failure stops the others.
Status fetch_runs(const manifest::BaseUrl& base, const install::TransferOptions& options, const Index& index,
                  const std::vector<ChunkRun>& runs, const ChunkSource& chunks, std::uint64_t already,
                  std::uint64_t total, ProgressReporter& reporter) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> fetched{already};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> running{0};
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Error> failure;

  const auto work = [&] {
    StoreClient store(base, options, [&stop] { return stop.load(); });
    for (std::size_t i = next++; i < runs.size() && !stop; i = next++) {
      const ChunkRun& run = runs[i];
      if (chunks.has_run(run)) continue;
      Status got;
      std::uint64_t counted = 0;
      for (int attempt = 1; attempt <= RUN_ATTEMPTS; ++attempt) {
        fetched -= counted;
        counted = 0;
        got = fetch_run(store, index, run, chunks, [&](std::uint64_t n) {
          counted += n;
          fetched += n;
        });
        if (got || !worth_another_try(got.error())) break;
        log::warn(LOG_TARGET, "fetching a chunk range again: {}", got.error().chain_text());
      }
      if (!got) {
        const std::lock_guard held(lock);
        if (!failure) failure = got.error();
        stop = true;
      }
    }
    const std::lock_guard held(lock);
    --running;
    changed.notify_all();
  };

  std::vector<std::jthread> workers;
  const std::size_t count = std::min(IN_FLIGHT, runs.size());
  running = count;
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  std::unique_lock held(lock);
  while (running > 0) {
    changed.wait_for(held, std::chrono::milliseconds(50));
    reporter.progress(std::min(fetched.load(), total), total);
    if (reporter.is_cancelled()) stop = true;
  }
  held.unlock();
  workers.clear();
  if (reporter.is_cancelled()) return fail(Error::cancelled());
  if (failure) return fail(*failure);
  reporter.progress(total, total);
  return {};
}

// The folders the release ships empty; the files' folders came with them.
Status make_empty_folders(const Index& index, const std::filesystem::path& contents) {
  for (const std::string& folder : index.folders) {
    auto relative = install::check_archive_path(folder);
    if (!relative) return fail(relative.error());
    if (auto s = install::make_folders(contents / *relative); !s) return fail(s.error());
  }
  return {};
}

}  // namespace

Result<install::StagedRelease> stage_by_chunks(const std::filesystem::path& root, const manifest::Servers& servers,
                                               const manifest::DocumentDigest& index, std::string_view installed,
                                               ProgressReporter& reporter, const install::TransferOptions& options) {
  auto root_digest = manifest_digest(index);
  if (!root_digest) return fail(root_digest.error());
  const std::filesystem::path installed_folder = install::version_folder(root, installed);
  auto kept = read_kept_index(installed_folder);
  if (!kept) return fail(kept.error());

  reporter.set_phase(TaskPhase::downloading);
  const manifest::BaseUrl base = servers.usable().front();
  StoreClient store(base, options, [&reporter] { return reporter.is_cancelled(); });
  auto root_bytes = store.document(store_reference("roots", *root_digest, ".root"), index.size, *root_digest);
  if (!root_bytes) return fail(root_bytes.error().wrap("index root"));

  std::map<Digest, std::vector<std::byte>> pages;
  const PageSource server = [&store](const PageRef& page) {
    return store.document(store_reference("pages", page.digest, ".page"), page.size, page.digest);
  };
  const std::span<const Index> installed_indexes(&kept->index, 1);
  auto plan = plan_update(installed_indexes, *root_bytes, keeping(store_page_source(kept->store), pages),
                          keeping(server, pages));
  if (!plan) return fail(plan.error().wrap("index"));

  const std::filesystem::path cache = fetched_chunks_folder(root);
  if (auto s = install::make_folders(cache); !s) return fail(s.error());
  const ChunkSource chunks(cache, installed_folder, kept->index);

  // The bytes that really cross the network: the root, the pages and the
  // runs an attempt cut short did not fetch already.
  const std::uint64_t fetched = plan->index.root_size + plan->page_bytes;
  std::uint64_t total = fetched;
  for (const ChunkRun& run : plan->runs) total += chunks.has_run(run) ? 0 : run.size;
  log::info(LOG_TARGET, "updating by chunks: {} bytes to fetch in {} ranges", total, plan->runs.size());
  reporter.progress(fetched, total);
  if (auto s = fetch_runs(base, options, plan->index, plan->runs, chunks, fetched, total, reporter); !s) {
    return fail(s.error());
  }

  reporter.set_phase(TaskPhase::installing);
  const std::filesystem::path versions = root / "versions";
  auto staging = create_unique_folder(versions, install::STAGING_PREFIX);
  if (!staging) return fail(staging.error());
  install::StagedRelease staged(*staging, {});
  if (auto s = install::create_folder(staged.contents()); !s) return fail(s.error());
  auto files = assemble(plan->index, kept->index, installed_folder, staged.contents(), chunks, reporter);
  if (!files) return fail(files.error());
  if (auto s = make_empty_folders(plan->index, staged.contents()); !s) return fail(s.error());
  if (!install::is_existing_file(staged.contents() / "Dunmarrow" / "Dunmarrow.exe")) {
    return fail("index has no game executable");
  }
  if (auto s = write_index(staged.contents(), *root_digest, *root_bytes, pages); !s) return fail(s.error());
  const install::FileList list{1, std::move(*files)};
  if (auto s = install::write_file_durably(staged.contents() / install::FILE_LIST_NAME, install::file_list_text(list));
      !s) {
    return fail(s.error());
  }
  if (auto s = sync_folder(staged.contents()); !s) return fail(s.error());
  drop_fetched_chunks(root);
  return staged;
}

void drop_fetched_chunks(const std::filesystem::path& root) {
  if (auto s = install::remove_tree(fetched_chunks_folder(root)); !s) {
    log::warn(LOG_TARGET, "fetched chunks left in the downloads folder: {}", s.error().chain_text());
  }
}

Status keep_index(const std::filesystem::path& contents, const manifest::Servers& servers,
                  const manifest::DocumentDigest& index, const install::TransferOptions& options) {
  auto root_digest = manifest_digest(index);
  if (!root_digest) return fail(root_digest.error());
  StoreClient store(servers.usable().front(), options, [] { return false; });
  auto root_bytes = store.document(store_reference("roots", *root_digest, ".root"), index.size, *root_digest);
  if (!root_bytes) return fail(root_bytes.error().wrap("index root"));
  std::map<Digest, std::vector<std::byte>> pages;
  const PageSource server = [&store](const PageRef& page) {
    return store.document(store_reference("pages", page.digest, ".page"), page.size, page.digest);
  };
  auto read = read_index(*root_bytes, keeping(server, pages));
  if (!read) return fail(read.error().wrap("index"));
  return write_index(contents, *root_digest, *root_bytes, pages);
}

}  // namespace launcher::delta
