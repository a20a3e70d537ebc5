#include "delta/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/hex.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "delta/chunk_codec.h"
#include "delta/plan.h"
#include "delta/store.h"
#include "install/archive.h"
#include "install/files.h"
#include "install/layout.h"
#include "install/room.h"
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
constexpr std::size_t IN_FLIGHT = FETCHES_IN_FLIGHT;
// Index pages are small (some tens of KiB), so more of them are asked for
// at once than ranges: their cost is the round trip, not the bytes.
constexpr std::size_t PAGES_IN_FLIGHT = 16;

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
  StoreClient(manifest::BaseUrl base, const install::TransferOptions& options, const std::function<bool()>& stop)
      : base_(std::move(base)),
        client_(manifest::make_download_client(base_.is_https(), options.timeouts)),
        stop_(stop) {}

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
  const std::function<bool()>& stop_;
};

// A server whose request failed this way is at fault, and another may serve
// the same immutable file: it did not answer (refused, timed out, a 5xx) or
// sent bytes that fail their digest.
bool server_at_fault(const Error& error) {
  if (error.find_kind(ErrorKind::cancelled) != nullptr) return false;
  return manifest::is_unanswered(error) || error.find_kind(ErrorKind::corrupt) != nullptr;
}

// The servers of one update, shared by the fetching threads: every request
// goes to the first one not failed in this update. One at fault is marked
// failed in the run's servers (logged there, and passed over by the archive's
// download too) and the requests move on to the next; the last one is kept,
// so its failure ends the update by chunks.
class StoreBases {
 public:
  explicit StoreBases(const manifest::Servers& servers) : servers_(servers), bases_(servers.usable()) {}

  std::size_t current() const { return current_.load(); }
  std::size_t size() const { return bases_.size(); }
  const manifest::BaseUrl& base(std::size_t i) const { return bases_[i]; }

  // After a request to base `used` failed with `why`: whether to send it
  // again, to the base now current.
  bool fail_over(std::size_t used, const Error& why) {
    if (!server_at_fault(why)) return false;
    const std::lock_guard held(lock_);
    if (used < current_) return true;  // another request moved on already
    if (used + 1 >= bases_.size()) return false;
    servers_.mark_failed(bases_[used], why);
    log::info(LOG_TARGET, "fetching chunks from {} instead", bases_[used + 1].text());
    current_ = used + 1;
    return true;
  }

 private:
  const manifest::Servers& servers_;
  std::vector<manifest::BaseUrl> bases_;
  std::mutex lock_;
  std::atomic<std::size_t> current_{0};
};

// One thread's way to the chunk stores: a client per server, made when first
// needed, and requests that move to the next server while one is at fault.
class StoreFetcher {
 public:
  StoreFetcher(StoreBases& bases, const install::TransferOptions& options, std::function<bool()> stop)
      : bases_(bases), options_(options), stop_(std::move(stop)), clients_(bases.size()) {}

  Status with_fail_over(const std::function<Status(StoreClient&)>& request) {
    for (;;) {
      const std::size_t used = bases_.current();
      if (!clients_[used]) clients_[used].emplace(bases_.base(used), options_, stop_);
      Status got = request(*clients_[used]);
      if (got || stop_() || !bases_.fail_over(used, got.error())) return got;
    }
  }

  // A whole store file of `size` bytes, checked against `digest`.
  Result<std::vector<std::byte>> document(const std::string& reference, std::uint64_t size, const Digest& digest) {
    std::vector<std::byte> body;
    Status got = with_fail_over([&](StoreClient& store) -> Status {
      body.clear();
      body.reserve(size);
      auto sent = store.get(reference, std::nullopt, size, [&](std::span<const std::byte> bytes) -> Status {
        body.insert(body.end(), bytes.begin(), bytes.end());
        return {};
      });
      if (!sent) return sent;
      if (sha256_digest(body) != digest) return fail(Error::checksum_mismatch().wrap(reference));
      return {};
    });
    if (!got) return fail(got.error());
    return body;
  }

  bool stopped() const { return stop_(); }

 private:
  StoreBases& bases_;
  const install::TransferOptions& options_;
  std::function<bool()> stop_;
  std::vector<std::optional<StoreClient>> clients_;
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

// Writes the index (its root and every page) into contents/chunks, durably
// before the switch as the rest of the staged tree. The pages, a few hundred
// for a large game, are started on their way to the disk as they are written
// and flushed a batch at a time afterwards: a flush after each page made the
// file system commit its journal once per page, most of an update's flushes.
Status write_index(const std::filesystem::path& contents, const Digest& root_digest, std::span<const std::byte> root,
                   const std::map<Digest, std::vector<std::byte>>& pages) {
  const std::filesystem::path store = contents / STORE_FOLDER;
  if (auto s = install::make_folders(store / "roots"); !s) return s;
  if (auto s = install::make_folders(store / "pages"); !s) return s;
  const std::size_t batch = install::open_file_budget();
  std::vector<UniqueFd> unflushed;
  const auto flush_all = [&]() -> Status {
    Status first;
    for (UniqueFd& fd : unflushed) {
      if (Status s = install::flush_and_close(std::move(fd)); !s && first) first = s;
    }
    unflushed.clear();
    return first;
  };
  const auto write = [&](const std::filesystem::path& path, std::span<const std::byte> bytes) -> Status {
    auto fd = install::create_new_file(path, false);
    if (!fd) return fail(fd.error());
    if (auto s = write_all(fd->get(), bytes.data(), bytes.size()); !s) return s;
    install::start_writeback(*fd);
    unflushed.push_back(std::move(*fd));
    return unflushed.size() < batch ? Status{} : flush_all();
  };
  for (const auto& [digest, bytes] : pages) {
    if (auto s = write(page_path(store, digest), bytes); !s) return s;
  }
  if (auto s = write(root_path(store, root_digest), root); !s) return s;
  if (auto s = flush_all(); !s) return s;
  for (const char* folder : {"pages", "roots"}) {
    if (auto s = sync_folder(store / folder); !s) return s;
  }
  return sync_folder(store);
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
      files_.push_back(installed / path_from_os_string(file.path));
      std::uint64_t at = 0;
      for (const ChunkRef& chunk : file.chunks) {
        local_.try_emplace(chunk.digest, Place{number, at});
        at += chunk.plain_size;
      }
    }
  }

  std::filesystem::path cached(const Digest& digest) const { return cache_ / (digest_hex(digest) + ".chunk"); }
  bool is_cached(const Digest& digest) const { return install::is_existing_file(cached(digest)); }
  // Whether a run cut short (this one's, or an earlier one's killed at any
  // moment) kept `chunk` sound; one that is not is deleted, to be fetched again.
  bool holds_sound(const ChunkRef& chunk) const {
    if (!is_cached(chunk.digest)) return false;
    std::error_code ec;
    const bool whole = std::filesystem::file_size(cached(chunk.digest), ec) == chunk.plain_size && !ec;
    std::vector<std::byte> bytes(chunk.plain_size);
    if (whole && read_exactly(cached(chunk.digest), 0, bytes) && sha256_digest(bytes) == chunk.digest) return true;
    (void)install::remove_file(cached(chunk.digest));
    return false;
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

  // The installed file an assembling thread read from last, kept open: the
  // chunks of a file mostly come one after another from one installed file,
  // and one open per chunk cost an update thousands of opens.
  struct OpenSource {
    std::uint32_t file = NO_FILE;
    UniqueFd fd;
  };

  // Reads the plain bytes of `chunk` into `out` (sized to it). With `check`
  // they are checked against the chunk's digest; without, the caller checks
  // the whole file they go into instead (and comes back with `check` when
  // that fails, to find the bad chunk).
  Status read(const ChunkRef& chunk, std::span<std::byte> out, OpenSource& open, bool check) const {
    if (out.size() != chunk.plain_size) return fail("chunk buffer of the wrong size");
    if (const auto place = local_.find(chunk.digest); place != local_.end()) {
      if (open.file != place->second.file) {
        auto fd = install::open_for_reading(files_[place->second.file]);
        if (!fd) return fail(fd.error());
        open.fd = std::move(*fd);
        open.file = place->second.file;
      }
      if (auto s = read_exactly(open.fd, files_[open.file], place->second.offset, out); !s) return s;
    } else if (is_cached(chunk.digest)) {
      auto fd = install::open_for_reading(cached(chunk.digest));
      if (!fd) return fail(fd.error());
      if (auto s = read_exactly(*fd, cached(chunk.digest), 0, out); !s) return s;
    } else {
      return fail(fmt::format("chunk {} is neither installed nor fetched", digest_hex(chunk.digest)));
    }
    if (check && sha256_digest(out) != chunk.digest) {
      return fail(Error::checksum_mismatch().wrap(fmt::format("chunk {}", digest_hex(chunk.digest))));
    }
    return {};
  }

 private:
  // A chunk's place names its file by number: a path per chunk (a path
  // keeps a copy of each of its components too) would cost a few hundred
  // bytes for every chunk of the game, most of an update's memory.
  struct Place {
    std::uint32_t file = 0;  // into files_
    std::uint64_t offset = 0;
  };

  static constexpr std::uint32_t NO_FILE = std::numeric_limits<std::uint32_t>::max();

  static Status read_exactly(const UniqueFd& file, const std::filesystem::path& path, std::uint64_t offset,
                             std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      auto n = install::read_at(file, offset + done, out.subspan(done));
      if (!n) return fail(n.error());
      if (*n == 0) return fail(Error::corrupt(fmt::format("{} ends early", path.string())));
      done += *n;
    }
    return {};
  }
  static Status read_exactly(const std::filesystem::path& path, std::uint64_t offset, std::span<std::byte> out) {
    auto file = install::open_for_reading(path);
    if (!file) return fail(file.error());
    return read_exactly(*file, path, offset, out);
  }

  std::filesystem::path cache_;
  std::vector<std::filesystem::path> files_;  // the installed version's, in its index's order
  std::map<Digest, Place> local_;
};

// Fetches one run into the cache, chunk by chunk as the bytes arrive, each
// decoded and checked before it is kept; memory holds one chunk at most.
// `kept` grows by the stored bytes of each chunk kept, which a failure later
// in the run does not lose.
Status fetch_run(StoreClient& store, const Index& index, const ChunkRun& run, const ChunkSource& chunks,
                 const std::function<void(std::uint64_t)>& advance, std::uint64_t& kept) {
  std::size_t next = 0;
  std::uint64_t at = run.offset;  // where in the pack the next byte lies
  std::vector<std::byte> pending;
  const auto sink = [&](std::span<const std::byte> bytes) -> Status {
    advance(bytes.size());
    while (!bytes.empty() && next < run.chunks.size()) {
      const ChunkRef& chunk = run.chunks[next];
      if (at < chunk.offset) {
        // A bridged gap: chunks this update does not need.
        const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), chunk.offset - at));
        bytes = bytes.subspan(skip);
        at += skip;
        continue;
      }
      const std::size_t take = std::min<std::size_t>(bytes.size(), chunk.stored_size - pending.size());
      pending.insert(pending.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      at += take;
      if (pending.size() < chunk.stored_size) break;
      auto plain = decode_chunk(pending, chunk.plain_size, chunk.digest);
      if (!plain) return fail(plain.error().wrap(fmt::format("chunk {}", digest_hex(chunk.digest))));
      if (auto s = chunks.keep(chunk.digest, *plain); !s) return s;
      kept += chunk.stored_size;
      pending.clear();
      ++next;
    }
    return {};
  };
  const Pack& pack = index.packs[run.pack];
  return store.get(store_reference("packs", pack.digest, ".pack"), run.offset, run.size, sink);
}

// The chunks of `runs` that the cache does not hold sound, as runs again:
// in the shape for fetching them all, or, for what a run cut short left,
// in as few requests as the gaps allow.
enum class Pieces { shared, few };
std::vector<ChunkRun> still_missing(std::span<const ChunkRun> runs, const ChunkSource& chunks, Pieces pieces) {
  std::vector<ChunkRef> missing;
  for (const ChunkRun& run : runs) {
    for (const ChunkRef& chunk : run.chunks) {
      if (!chunks.holds_sound(chunk)) missing.push_back(chunk);
    }
  }
  if (pieces == Pieces::shared) return coalesce(std::move(missing));
  RunShape whole;
  whole.piece = MAX_PACK_SIZE;
  return coalesce(std::move(missing), whole);
}

std::uint64_t run_bytes(std::span<const ChunkRun> runs) {
  std::uint64_t bytes = 0;
  for (const ChunkRun& run : runs) bytes += run.size;
  return bytes;
}

// Files of at least this size are hashed on a thread of their own while they
// are written: the pak, most of a game, would otherwise be hashed and written
// one after the other. Below it a thread costs more than it saves.
constexpr std::uint64_t DIGEST_BESIDE_BYTES = 2 << 20;
// Bytes handed to that thread and not hashed yet: writing runs at most this
// far ahead of the digest.
constexpr std::size_t DIGEST_QUEUE_BYTES = 8 << 20;
// A file being assembled is started on its way to the disk every so many
// bytes, so the flush at its end finds little left to write.
constexpr std::uint64_t WRITEBACK_BYTES = 16 << 20;
// Files assembled, or checked and linked, at once.
constexpr std::size_t ASSEMBLERS = 4;

// A SHA-256 computed on a thread of its own from buffers handed over in order.
class DigestBeside {
 public:
  DigestBeside() : thread_([this] { run(); }) {}
  ~DigestBeside() { (void)finish_hex(); }
  DigestBeside(const DigestBeside&) = delete;
  DigestBeside& operator=(const DigestBeside&) = delete;

  // Queues `bytes`, waiting while DIGEST_QUEUE_BYTES wait already.
  void update(std::vector<std::byte> bytes) {
    std::unique_lock held(lock_);
    changed_.wait(held, [&] { return queued_ < DIGEST_QUEUE_BYTES; });
    queued_ += bytes.size();
    queue_.push_back(std::move(bytes));
    changed_.notify_all();
  }

  // The digest of every byte queued, once the thread has hashed them all.
  std::string finish_hex() {
    {
      const std::lock_guard held(lock_);
      finishing_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return hex_;
  }

 private:
  void run() {
    std::unique_lock held(lock_);
    for (;;) {
      changed_.wait(held, [&] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) break;
      std::vector<std::byte> bytes = std::move(queue_.front());
      queue_.pop_front();
      held.unlock();
      digest_.update(bytes);
      held.lock();
      queued_ -= bytes.size();
      changed_.notify_all();
    }
    hex_ = digest_.finish_hex();
  }

  Sha256 digest_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<std::byte>> queue_;  // guarded by lock_, as are the two below
  std::size_t queued_ = 0;
  bool finishing_ = false;
  std::string hex_;     // written by the thread before it ends
  std::thread thread_;  // last: starts once the members it uses exist
};

// Writes `file` at `target` from its chunks, checking each chunk against its
// digest only with `check_chunks`; whether the file's SHA-256 is the index's.
// `stop` (a cancel, or another file's failure) ends it between two chunks.
Result<bool> write_file(const IndexFile& file, const std::filesystem::path& target, const ChunkSource& chunks,
                        bool check_chunks, const std::atomic<bool>& stop) {
  auto out = install::create_new_file(target, file.executable);
  if (!out) return fail(out.error());
  ChunkSource::OpenSource source;
  std::optional<DigestBeside> beside;
  if (file.size >= DIGEST_BESIDE_BYTES) beside.emplace();
  Sha256 digest;
  std::vector<std::byte> bytes;
  std::uint64_t unflushed = 0;
  for (const ChunkRef& chunk : file.chunks) {
    if (stop) return fail(Error::cancelled());
    bytes.resize(chunk.plain_size);
    if (auto s = chunks.read(chunk, bytes, source, check_chunks); !s) return fail(s.error());
    if (auto s = write_all(out->get(), bytes.data(), bytes.size()); !s) return fail(s.error());
    if ((unflushed += bytes.size()) >= WRITEBACK_BYTES) {
      install::start_writeback(*out);
      unflushed = 0;
    }
    if (beside) {
      beside->update(std::move(bytes));
      bytes = {};
    } else {
      digest.update(bytes);
    }
  }
  if (auto s = install::flush_and_close(std::move(*out)); !s) return fail(s.error());
  return (beside ? beside->finish_hex() : digest.finish_hex()) == hex_encode(file.sha256);
}

// Assembles `file` at `target` from its chunks and checks its SHA-256. The
// file's digest covers every chunk in it, so the chunks are not hashed one by
// one as well; a file that fails (an installed file its chunks come from was
// changed, say by the player) is assembled again with every chunk checked,
// which names the chunk at fault, and the update by chunks ends there.
Status assemble_file(const IndexFile& file, const std::filesystem::path& target, const ChunkSource& chunks,
                     const std::atomic<bool>& stop) {
  auto sound = write_file(file, target, chunks, false, stop);
  if (!sound) return fail(sound.error());
  if (*sound) return {};
  log::warn(LOG_TARGET, "{} does not match its digest: assembling it again with every chunk checked", file.path);
  if (auto s = install::remove_file(target); !s) return s;
  sound = write_file(file, target, chunks, true, stop);
  if (!sound) return fail(sound.error());
  if (!*sound) return fail(Error::checksum_mismatch().wrap(file.path));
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

// Puts `file` into `contents`: linked to `same` (an installed file with its
// bytes) where there is one, else assembled from chunks.
Status place_file(const IndexFile& file, const IndexFile* same, const std::filesystem::path& installed,
                  const std::filesystem::path& contents, const ChunkSource& chunks, bool check_linked,
                  const std::atomic<bool>& stop) {
  const std::filesystem::path target = contents / path_from_os_string(file.path);
  if (same == nullptr) return assemble_file(file, target, chunks, stop);
  // A damaged installed file must not pass into the new version by a
  // link; a repair checked every installed file already.
  if (check_linked) {
    auto digest = file_digest(installed / path_from_os_string(same->path));
    if (!digest) return fail(digest.error());
    if (*digest != hex_encode(file.sha256)) return fail(Error::checksum_mismatch().wrap(same->path));
  }
  if (auto shared = install::clone_link_or_copy(installed / path_from_os_string(same->path), target); !shared) return fail(shared.error());
  return {};
}

// Places every file of `index` into `contents` on ASSEMBLERS threads, the
// largest first so the longest one starts at once and the small ones share
// the other threads. This thread reports the files done and passes a cancel
// on; the first failure stops the others.
Result<std::vector<install::FileEntry>> assemble(const Index& index, const Index& installed_index,
                                                 const std::filesystem::path& installed,
                                                 const std::filesystem::path& contents, const ChunkSource& chunks,
                                                 ProgressReporter& reporter, bool check_linked) {
  std::map<Digest, const IndexFile*> by_digest;
  for (const IndexFile& file : installed_index.files) by_digest.try_emplace(file.sha256, &file);
  // The folders first, on this thread, so no two threads make one at once.
  std::set<std::filesystem::path> folders;
  for (const IndexFile& file : index.files) folders.insert((contents / path_from_os_string(file.path)).parent_path());
  for (const std::filesystem::path& folder : folders) {
    if (auto s = install::make_folders(folder); !s) return fail(s.error());
  }
  std::vector<std::size_t> order(index.files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return index.files[a].size > index.files[b].size; });

  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> stop{false};
  std::size_t running = 0;  // guarded by lock
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Error> failure;
  const auto work = [&] {
    for (std::size_t i = next++; i < order.size() && !stop; i = next++) {
      const IndexFile& file = index.files[order[i]];
      const IndexFile* same = same_installed_file(by_digest, file);
      if (Status s = place_file(file, same, installed, contents, chunks, check_linked, stop); !s) {
        const std::lock_guard held(lock);
        if (!failure) failure = s.error();
        stop = true;
      }
      ++done;
    }
    const std::lock_guard held(lock);
    --running;
    changed.notify_all();
  };
  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(ASSEMBLERS, std::max<std::size_t>(order.size(), 1));
    running = count;
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
    std::unique_lock held(lock);
    while (running > 0) {
      changed.wait_for(held, std::chrono::milliseconds(50));
      reporter.progress(done.load(), index.files.size());
      if (reporter.is_cancelled()) stop = true;
    }
  }
  if (reporter.is_cancelled()) return fail(Error::cancelled());
  if (failure) return fail(*failure);
  std::vector<install::FileEntry> entries;
  entries.reserve(index.files.size());
  for (const IndexFile& file : index.files) {
    entries.push_back(install::FileEntry{file.path, file.size, hex_encode(file.sha256)});
  }
  return entries;
}

// What the update writes under the install root: the chunks still to fetch
// (kept decoded until assembly), every file not linked to an installed one,
// and the index kept beside the new version. Linked files take no room.
std::uint64_t bytes_to_write(const UpdatePlan& plan, const Index& installed_index, const ChunkSource& chunks) {
  std::uint64_t bytes = plan.index.root_size + plan.page_bytes;
  for (const ChunkRun& run : plan.runs) {
    for (const ChunkRef& chunk : run.chunks) bytes += chunks.is_cached(chunk.digest) ? 0 : chunk.plain_size;
  }
  std::map<Digest, const IndexFile*> by_digest;
  for (const IndexFile& file : installed_index.files) by_digest.try_emplace(file.sha256, &file);
  for (const IndexFile& file : plan.index.files) bytes += same_installed_file(by_digest, file) ? 0 : file.size;
  return bytes;
}

// Fetches every run with IN_FLIGHT requests at once, each on its own thread
// and clients. A run that fails is asked for once more, without the chunks
// it kept. This thread reports the bytes and passes a cancel on; the first
// failure stops the others.
Status fetch_runs(StoreBases& bases, const install::TransferOptions& options, const Index& index,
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
    StoreFetcher fetcher(bases, options, [&stop] { return stop.load(); });
    for (std::size_t i = next++; i < runs.size() && !stop; i = next++) {
      Status got;
      for (int attempt = 1; attempt <= RUN_ATTEMPTS; ++attempt) {
        // Each try, on this server or the next, asks only for what the
        // tries before it did not keep.
        got = fetcher.with_fail_over([&](StoreClient& store) -> Status {
          for (const ChunkRun& piece : still_missing(std::span(&runs[i], 1), chunks, Pieces::few)) {
            std::uint64_t counted = 0, kept = 0;
            const auto advance = [&](std::uint64_t n) {
              counted += n;
              fetched += n;
            };
            if (Status s = fetch_run(store, index, piece, chunks, advance, kept); !s) {
              fetched -= counted - std::min(counted, kept);
              return s;
            }
          }
          return {};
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


// The installed index without the files that are missing or changed on
// disk: a repair rebuilds those from chunks the sound files and the server
// hold, never from their own bytes.
Result<Index> sound_files(const Index& kept, const std::filesystem::path& installed, ProgressReporter& reporter) {
  reporter.set_phase(TaskPhase::verifying);
  Index sound = kept;
  sound.files.clear();
  std::uint64_t done = 0, total = 0;
  for (const IndexFile& file : kept.files) total += file.size;
  for (const IndexFile& file : kept.files) {
    if (reporter.is_cancelled()) return fail(Error::cancelled());
    auto digest = file_digest(installed / path_from_os_string(file.path));
    if (digest && *digest == hex_encode(file.sha256)) {
      sound.files.push_back(file);
    } else {
      log::info(LOG_TARGET, "{} is missing or changed: rebuilding it from chunks", file.path);
    }
    reporter.progress(done += file.size, total);
  }
  return sound;
}

// Fetches the index whose root is `index` with every page it reaches, from
// `local` where it holds one (counted in `plan` as not fetched) and from the
// servers otherwise.
struct FetchedIndex {
  Digest root_digest{};
  std::vector<std::byte> root;
  std::map<Digest, std::vector<std::byte>> pages;
};

Result<FetchedIndex> fetch_root(StoreFetcher& fetcher, const manifest::DocumentDigest& index) {
  auto root_digest = manifest_digest(index);
  if (!root_digest) return fail(root_digest.error());
  auto root = fetcher.document(store_reference("roots", *root_digest, ".root"), index.size, *root_digest);
  if (!root) return fail(root.error().wrap("index root"));
  return FetchedIndex{*root_digest, std::move(*root), {}};
}

std::string page_reference(const PageRef& page) { return store_reference("pages", page.digest, ".page"); }

// The index pages a server gives. The pages the reader says it will ask for
// next are fetched PAGES_IN_FLIGHT at once, so the pages of one level of
// the index (the file table, then the chunk pages its files list) mostly
// cost one round trip, not one per page; a page that did not come that way
// is asked for when it is needed, and its failure is reported then.
class ServerPages {
 public:
  ServerPages(StoreBases& bases, const install::TransferOptions& options, StoreFetcher& fetcher,
              std::function<bool()> stop)
      : bases_(bases), options_(options), fetcher_(fetcher), stop_(std::move(stop)) {}

  PageSource source() {
    return [this](const PageRef& page) -> Result<std::vector<std::byte>> {
      if (auto found = ahead_.extract(page.digest)) return std::move(found.mapped());
      return fetcher_.document(page_reference(page), page.size, page.digest);
    };
  }

  PagesAhead ahead() {
    return [this](std::span<const PageRef> pages) {
      if (pages.size() < 2) return;
      std::atomic<std::size_t> next{0};
      std::mutex lock;
      const auto work = [&] {
        StoreFetcher fetcher(bases_, options_, stop_);
        for (std::size_t i = next++; i < pages.size(); i = next++) {
          auto bytes = fetcher.document(page_reference(pages[i]), pages[i].size, pages[i].digest);
          if (!bytes) continue;
          const std::lock_guard held(lock);
          ahead_.insert_or_assign(pages[i].digest, std::move(*bytes));
        }
      };
      std::vector<std::jthread> workers;
      for (std::size_t i = 0; i < std::min(PAGES_IN_FLIGHT, pages.size()); ++i) workers.emplace_back(work);
    };
  }

 private:
  StoreBases& bases_;
  const install::TransferOptions& options_;
  StoreFetcher& fetcher_;
  std::function<bool()> stop_;
  std::map<Digest, std::vector<std::byte>> ahead_;
};

// Stages the release `version` of `index` from the installed version
// `installed` (the same release, for a repair, whose installed files are
// checked first) and fetched chunks.
Result<install::StagedRelease> stage(const std::filesystem::path& root, const manifest::Servers& servers,
                                     const manifest::DocumentDigest& index, std::string_view version,
                                     std::string_view installed,
                                     ProgressReporter& reporter, const install::TransferOptions& options,
                                     bool repair) {
  const std::filesystem::path installed_folder = install::version_folder(root, installed);
  auto kept = read_kept_index(installed_folder);
  if (!kept) return fail(kept.error());
  if (repair) {
    auto sound = sound_files(kept->index, installed_folder, reporter);
    if (!sound) return fail(sound.error());
    kept->index = std::move(*sound);
  }

  reporter.set_phase(TaskPhase::downloading);
  reporter.set_download_kind(DownloadKind::changes);
  StoreBases bases(servers);
  StoreFetcher fetcher(bases, options, [&reporter] { return reporter.is_cancelled(); });
  auto fetched_index = fetch_root(fetcher, index);
  if (!fetched_index) return fail(fetched_index.error());
  std::map<Digest, std::vector<std::byte>>& pages = fetched_index->pages;
  const std::span<const Index> installed_indexes(&kept->index, 1);
  ServerPages server(bases, options, fetcher, [&reporter] { return reporter.is_cancelled(); });
  auto plan = plan_update(installed_indexes, fetched_index->root, keeping(store_page_source(kept->store), pages),
                          keeping(server.source(), pages), server.ahead());
  if (!plan) return fail(plan.error().wrap("index"));

  const std::filesystem::path cache = fetched_chunks_folder(root);
  if (auto s = install::make_folders(cache); !s) return fail(s.error());
  const ChunkSource chunks(cache, installed_folder, kept->index);

  // The bytes that really cross the network: the root, the pages and the
  // chunks that no run cut short (this process's or one killed before it)
  // kept already.
  const std::vector<ChunkRun> runs = still_missing(plan->runs, chunks, Pieces::shared);
  const std::uint64_t fetched = plan->index.root_size + plan->page_bytes;
  const std::uint64_t total = fetched + run_bytes(runs);
  log::info(LOG_TARGET, "{} by chunks: {} bytes to fetch in {} ranges", repair ? "repairing" : "updating", total,
            runs.size());
  if (Status room = install::check_room(root, version, bytes_to_write(*plan, kept->index, chunks)); !room)
    return fail(room.error());
  reporter.progress(fetched, total);
  if (auto s = fetch_runs(bases, options, plan->index, runs, chunks, fetched, total, reporter); !s) {
    return fail(s.error());
  }

  reporter.set_phase(TaskPhase::installing);
  const std::filesystem::path versions = root / "versions";
  auto staging = create_unique_folder(versions, install::STAGING_PREFIX);
  if (!staging) return fail(staging.error());
  install::StagedRelease staged(*staging, {});
  if (auto s = install::create_folder(staged.contents()); !s) return fail(s.error());
  auto files = assemble(plan->index, kept->index, installed_folder, staged.contents(), chunks, reporter, !repair);
  if (!files) return fail(files.error());
  if (auto s = make_empty_folders(plan->index, staged.contents()); !s) return fail(s.error());
  if (!install::is_existing_file(staged.contents() / "Dunmarrow" / "Dunmarrow.exe")) {
    return fail("index has no game executable");
  }
  if (auto s = write_index(staged.contents(), fetched_index->root_digest, fetched_index->root, pages); !s) {
    return fail(s.error());
  }
  const install::FileList list{1, std::move(*files)};
  if (auto s = install::write_file_durably(staged.contents() / install::FILE_LIST_NAME, install::file_list_text(list));
      !s) {
    return fail(s.error());
  }
  if (auto s = sync_folder(staged.contents()); !s) return fail(s.error());
  return staged;
}

}  // namespace


Result<install::StagedRelease> stage_by_chunks(const std::filesystem::path& root, const manifest::Servers& servers,
                                               const manifest::DocumentDigest& index, std::string_view version,
                                               std::string_view installed, ProgressReporter& reporter,
                                               const install::TransferOptions& options) {
  return stage(root, servers, index, version, installed, reporter, options, false);
}

Result<install::StagedRelease> repair_by_chunks(const std::filesystem::path& root, const manifest::Servers& servers,
                                                const manifest::DocumentDigest& index, std::string_view version,
                                                ProgressReporter& reporter, const install::TransferOptions& options) {
  return stage(root, servers, index, version, version, reporter, options, true);
}

void drop_fetched_chunks(const std::filesystem::path& root) {
  if (auto s = install::remove_tree(fetched_chunks_folder(root)); !s) {
    log::warn(LOG_TARGET, "fetched chunks left in the downloads folder: {}", s.error().chain_text());
  }
}

Status keep_index(const std::filesystem::path& contents, const manifest::Servers& servers,
                  const manifest::DocumentDigest& index, const install::TransferOptions& options) {
  StoreBases bases(servers);
  StoreFetcher fetcher(bases, options, [] { return false; });
  auto fetched = fetch_root(fetcher, index);
  if (!fetched) return fail(fetched.error());
  ServerPages server(bases, options, fetcher, [] { return false; });
  auto read = read_index(fetched->root, keeping(server.source(), fetched->pages), server.ahead());
  if (!read) return fail(read.error().wrap("index"));
  return write_index(contents, fetched->root_digest, fetched->root, fetched->pages);
}

}  // namespace launcher::delta
