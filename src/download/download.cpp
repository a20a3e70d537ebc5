#include "download/download.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "core/log.h"
#include "core/utf8.h"
#include "download/background_sha256.h"
#include "download/partial_file.h"

namespace launcher::download {

namespace {

constexpr std::string_view LOG = "launcher::download";
constexpr std::size_t BODY_READ_LIMIT = 262144;    // one body read, 256 KiB
constexpr std::size_t REHASH_READ_SIZE = 1048576;  // one re-hashing read, 1 MiB

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> total;  // none for "*"
};

// An unsigned decimal number with an optional leading "+"; none on anything
// else, overflow included.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "bytes START-END/TOTAL" (TOTAL may be "*"), visible ASCII only.
std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) return std::nullopt;
  constexpr std::string_view prefix = "bytes ";
  if (!value.starts_with(prefix)) return std::nullopt;
  value.remove_prefix(prefix.size());
  std::size_t dash = value.find('-');
  std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  ContentRange range;
  auto start = parse_number(value.substr(0, dash));
  auto end = parse_number(value.substr(dash + 1, slash - dash - 1));
  if (!start || !end) return std::nullopt;
  range.start = *start;
  range.end = *end;
  std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    range.total = parse_number(total);
    if (!range.total) return std::nullopt;
  }
  return range;
}

std::string describe(const std::optional<ContentRange>& range) {
  if (!range) return "none";
  return fmt::format("start {} total {}", range->start, range->total ? std::to_string(*range->total) : "*");
}

// "4s" for whole seconds; shortened test pauses read "30ms".
std::string format_pause(std::chrono::milliseconds pause) {
  if (pause.count() % 1000 == 0) return fmt::format("{}s", pause.count() / 1000);
  return fmt::format("{}ms", pause.count());
}

// How one attempt ended: every byte is in the file (verify it); the file went
// back to 0 (ask again at once); a network error (pause and retry); or a
// failure that ends the download.
struct Finished {};
struct Restart {};
struct Transient {
  Error error;
};
struct Failed {
  Error error;
};
using AttemptEnd = std::variant<Finished, Restart, Transient, Failed>;

class Download;

// Receives one response into the partial file, hashing every byte as it is
// written so that a finished download is never read back.
class BodySink final : public manifest::ResponseHandler {
 public:
  explicit BodySink(Download& download) : download_(download) {}
  bool on_head(const manifest::ResponseHead& head) override;
  bool on_body(std::span<const std::byte> bytes) override;
  // A cancel also ends a transfer that is waiting on a silent server.
  bool stop_requested() const override;

  // Set when the sink stopped the transfer (or the status decided the attempt).
  std::optional<AttemptEnd> end;
  bool body_accepted = false;

 private:
  Download& download_;
};

class Download {
 public:
  Download(const manifest::HttpClient& client, std::string_view url, const std::filesystem::path& partial,
           const manifest::Artifact& artifact, ProgressReporter& reporter, const RetryPolicy& retry)
      : client_(client), url_(url), partial_(partial), artifact_(artifact), reporter_(reporter), retry_(retry) {}

  Status run() {
    auto opened = PartialFile::open(partial_);
    if (!opened) return fail(std::move(opened.error()).wrap(fmt::format("opening {}", path_text(partial_))));
    file_ = std::move(*opened);
    // Bytes are hashed after they are written, so the hashing thread can
    // also start writing them out to disk.
    sha_.after_hashing = [this](std::uint64_t offset, std::size_t length) { file_.start_write_back(offset, length); };
    Status result = transfer_and_verify();
    if (result) return result;
    sha_.reset();  // the hashing thread is done with the file before it closes
    if (result.error().find_kind(ErrorKind::corrupt) != nullptr) {
      // Bytes known to be wrong must not be resumed next time.
      file_.close();
      (void)remove_partial_file(partial_);
    } else {
      flush_quietly();
      file_.close();
    }
    return result;
  }

  // Called by the sink for each response head; decides what the status means.
  std::optional<AttemptEnd> on_status(const manifest::ResponseHead& head);
  // Called by the sink for each piece of the body.
  std::optional<AttemptEnd> on_body(std::span<const std::byte> bytes);
  bool cancelled() const { return reporter_.is_cancelled(); }

 private:
  Status transfer_and_verify() {
    const std::uint64_t size = artifact_.size;
    auto length = file_.length();
    if (!length) return fail(std::move(length.error()));
    if (*length > size) {
      if (auto t = file_.truncate(0); !t) return t;
    } else if (*length > 0) {
      if (auto r = rehash(*length); !r) return r;
      offset_ = *length;
      furthest_ = offset_;
      log::info(LOG, "resuming {} at {} of {} bytes", artifact_.file, offset_, size);
    }

    reporter_.set_phase(TaskPhase::downloading);
    reporter_.progress(offset_, size);
    int retries = 0;
    // Progress is only what gets past the furthest offset this download has
    // held. Bytes received again after a restart from 0 do not count, so a
    // server that refuses every Range and drops every whole answer at the same
    // point runs out of retries instead of restarting the file for ever.
    std::uint64_t furthest_at_last_error = furthest_;
    for (;;) {
      AttemptEnd end = attempt();
      if (std::holds_alternative<Finished>(end)) break;
      // A restart asks again at once, but is no progress.
      if (std::holds_alternative<Restart>(end)) continue;
      if (auto* failed = std::get_if<Failed>(&end)) return fail(std::move(failed->error));

      Error error = std::move(std::get<Transient>(end).error);
      if (furthest_ > furthest_at_last_error) retries = 0;
      furthest_at_last_error = furthest_;
      ++retries;
      if (retries > retry_.max_retries) {
        flush_quietly();
        return fail(Error("download interrupted; it will resume next time").with_cause(std::move(error)));
      }
      std::chrono::milliseconds pause = pause_before(retries);
      log::warn(LOG, "download of {} interrupted at {}: {}; retrying in {}", artifact_.file, offset_,
                error.chain_text(), format_pause(pause));
      flush_quietly();
      if (auto w = wait(pause); !w) return w;
    }
    return verify();
  }

  // Feeds the bytes already on disk into the digest before resuming after them.
  Status rehash(std::uint64_t length) {
    reporter_.set_phase(TaskPhase::verifying);
    std::vector<std::byte> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, REHASH_READ_SIZE)));
    std::uint64_t done = 0;
    while (done < length) {
      if (reporter_.is_cancelled()) return fail(Error::cancelled());
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
      auto n = file_.read_at(done, std::span(buffer).first(want));
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) return fail("partial download shrank while reading");
      sha_.update(std::span(buffer).first(*n));
      done += *n;
      reporter_.progress(done, length);
    }
    return {};
  }

  AttemptEnd attempt() {
    if (offset_ >= artifact_.size) return Finished{};
    if (reporter_.is_cancelled()) return Failed{Error::cancelled()};
    manifest::Headers headers;
    if (offset_ > 0) headers.emplace_back("Range", fmt::format("bytes={}-", offset_));
    BodySink sink(*this);
    auto sent = client_.get(url_, headers, sink);
    // What the sink decided comes first: a transfer it stopped may also be
    // reported as a client failure.
    if (sink.end) return std::move(*sink.end);
    if (sent && *sent == manifest::TransferEnd::stopped) return Failed{Error::cancelled()};
    if (!sent) {
      // A proxy that wants a password: its sentence says what to do.
      if (sent.error().status() == 407) return Failed{std::move(sent.error())};
      if (auto status = sent.error().status()) {
        return Failed{Error::http_status(*status, fmt::format("server answered HTTP {}", *status))};
      }
      return Transient{Error::network(std::move(sent.error()))};
    }
    if (!sink.body_accepted) return Failed{Error("the server sent no response")};
    if (offset_ < artifact_.size) {
      return Transient{
          Error::network(Error(fmt::format("connection closed at {} of {} bytes", offset_, artifact_.size)))};
    }
    return Finished{};
  }

  // Back to an empty file and a fresh digest.
  std::optional<AttemptEnd> restart_from_zero() {
    if (auto t = file_.truncate(0); !t) return Failed{std::move(t.error())};
    sha_.reset();
    offset_ = 0;
    return std::nullopt;
  }

  Status verify() {
    if (auto f = file_.flush(); !f) return f;
    reporter_.set_phase(TaskPhase::verifying);
    if (!equal_ignoring_ascii_case(sha_.finish_hex(), artifact_.sha256)) return fail(Error::checksum_mismatch());
    file_.close();
    return {};
  }

  std::chrono::milliseconds pause_before(int retry) const {
    if (retry_.pauses.empty()) return std::chrono::milliseconds(0);
    std::size_t index = std::min(static_cast<std::size_t>(retry - 1), retry_.pauses.size() - 1);
    return retry_.pauses[index];
  }

  Status wait(std::chrono::milliseconds pause) {
    auto deadline = std::chrono::steady_clock::now() + pause;
    auto poll = std::max(retry_.cancel_poll, std::chrono::milliseconds(1));
    for (;;) {
      if (reporter_.is_cancelled()) return fail(Error::cancelled());
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return {};
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    }
  }

  // A flush on the way out is best effort: the bytes are in the file either
  // way, and the error that ended the download is the one worth reporting.
  void flush_quietly() {
    if (auto f = file_.flush(); !f) log::warn(LOG, "could not flush {}: {}", path_text(partial_), f.error().chain_text());
  }

  const manifest::HttpClient& client_;
  std::string url_;
  const std::filesystem::path& partial_;
  const manifest::Artifact& artifact_;
  ProgressReporter& reporter_;
  const RetryPolicy& retry_;

  PartialFile file_;
  BackgroundSha256 sha_;
  std::uint64_t offset_ = 0;    // bytes in the file, all of them fed to sha_
  std::uint64_t furthest_ = 0;  // the largest offset_ of this call so far

  friend class BodySink;
};

std::optional<AttemptEnd> Download::on_status(const manifest::ResponseHead& head) {
  const long status = head.status;
  if (status == 200) {
    if (offset_ > 0) {
      log::warn(LOG, "server ignored the Range request; restarting from 0");
      return restart_from_zero();
    }
    return std::nullopt;
  }
  if (status == 206) {
    std::optional<ContentRange> range;
    if (auto value = head.header("Content-Range")) range = parse_content_range(*value);
    if (range && range->start == offset_ && (!range->total || *range->total == artifact_.size)) return std::nullopt;
    // Without a Range request there is nothing to restart: asking again would
    // only repeat the same answer without pause.
    if (offset_ == 0) return Failed{Error(fmt::format("unexpected Content-Range {} for offset 0", describe(range)))};
    log::warn(LOG, "unexpected Content-Range {} for offset {}; restarting", describe(range), offset_);
    if (auto failed = restart_from_zero()) return failed;
    return Restart{};
  }
  if (status == 416 && offset_ > 0) {
    if (auto failed = restart_from_zero()) return failed;
    return Restart{};
  }
  if (status == 404) return Failed{Error("the download is missing on the server (HTTP 404)")};
  if (status >= 500 && status <= 599) {
    return Transient{Error::network(Error::http_status(status, fmt::format("server error HTTP {}", status)))};
  }
  std::string message = fmt::format("server answered HTTP {}", status);
  if (status >= 400) return Failed{Error::http_status(status, std::move(message))};
  return Failed{Error(std::move(message))};
}

std::optional<AttemptEnd> Download::on_body(std::span<const std::byte> bytes) {
  // The client may hand over more than one read's worth at once; the cancel
  // check still comes before every 256 KiB.
  while (!bytes.empty()) {
    if (reporter_.is_cancelled()) return Failed{Error::cancelled()};
    std::span<const std::byte> piece = bytes.first(std::min(bytes.size(), BODY_READ_LIMIT));
    bytes = bytes.subspan(piece.size());
    if (piece.size() > artifact_.size - offset_) return Failed{Error::corrupt("download exceeds advertised size")};
    if (auto w = file_.write_at(offset_, piece); !w) return Failed{std::move(w.error())};
    sha_.update(piece);
    offset_ += piece.size();
    furthest_ = std::max(furthest_, offset_);
    reporter_.progress(offset_, artifact_.size);
  }
  return std::nullopt;
}

bool BodySink::on_head(const manifest::ResponseHead& head) {
  end = download_.on_status(head);
  body_accepted = !end.has_value();
  return body_accepted;
}

bool BodySink::on_body(std::span<const std::byte> bytes) {
  if (!body_accepted) return false;
  end = download_.on_body(bytes);
  return !end.has_value();
}

bool BodySink::stop_requested() const { return download_.cancelled(); }

}  // namespace

std::filesystem::path partial_path(const std::filesystem::path& folder, const manifest::Artifact& artifact) {
  std::string digest = artifact.sha256.substr(0, 16);
  std::transform(digest.begin(), digest.end(), digest.begin(), ascii_lower);
  return folder / fmt::format("{}.{}.part", artifact.file, digest);
}

Status download_artifact(const manifest::HttpClient& client, std::string_view url, const std::filesystem::path& partial,
                         const manifest::Artifact& artifact, ProgressReporter& reporter, const RetryPolicy& retry) {
  return Download(client, url, partial, artifact, reporter, retry).run();
}

Status download_from_servers(const manifest::Servers& servers, const std::filesystem::path& partial,
                             const manifest::Artifact& artifact, ProgressReporter& reporter, const RetryPolicy& retry,
                             const manifest::FetchTimeouts& timeouts) {
  const std::vector<manifest::BaseUrl> usable = servers.usable();
  for (std::size_t i = 0; i < usable.size(); ++i) {
    const manifest::BaseUrl& server = usable[i];
    const bool last = i + 1 == usable.size();
    Result<std::string> url = manifest::artifact_url(server, artifact);
    if (!url) return fail(url.error());
    RetryPolicy policy = retry;
    if (!last) policy.max_retries = 0;
    const manifest::HttpClient client = manifest::make_download_client(server.is_https(), timeouts);
    Status done = download_artifact(client, *url, partial, artifact, reporter, policy);
    if (done) {
      if (servers.size() > 1) log::info(LOG, "{} downloaded from {}", artifact.file, server.text());
      return done;
    }
    const bool server_at_fault = done.error().find_kind(ErrorKind::cancelled) == nullptr &&
                                 (manifest::is_unanswered(done.error()) ||
                                  done.error().find_kind(ErrorKind::corrupt) != nullptr);
    if (!server_at_fault) return done;
    servers.mark_failed(server, done.error());
    if (last) return done;
    log::info(LOG, "downloading {} from {} instead", artifact.file, usable[i + 1].text());
  }
  return fail("no download server");
}

bool is_partial_name(std::string_view name) {
  constexpr std::string_view suffix = ".part";
  constexpr std::size_t digits = 16;
  if (!name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  if (name.size() < digits + 2) return false;  // at least one character of the file name
  const std::string_view digest = name.substr(name.size() - digits);
  const bool lower_hex =
      std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return lower_hex && name[name.size() - digits - 1] == '.';
}

Status remove_stale_partials(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& keep) {
  std::vector<std::filesystem::path> kept;
  kept.reserve(keep.size());
  for (const auto& path : keep) kept.push_back(path.lexically_normal());

  std::optional<Error> first;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!is_partial_name(path_text(path.filename()))) continue;
    if (std::find(kept.begin(), kept.end(), path.lexically_normal()) != kept.end()) continue;
    if (Status removed = remove_partial_file(path); !removed) {
      log::warn(LOG, "could not remove {}: {}", path_text(path), removed.error().chain_text());
      if (!first) first = removed.error();
    } else {
      log::info(LOG, "removed stale partial download {}", path_text(path));
    }
  }
  if (first) return fail(*first);
  return {};
}

}  // namespace launcher::download
