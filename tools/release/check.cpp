/*
 * Checks that a published release is whole by reading its manifest and comparing the files, chunk
 * indexes, signature, expiry and news with it. check_release() picks a folder or a web source, and
 * check_source() then works only through the ReleaseSource interface, so both kinds get the same
 * checks. A manifest that cannot be read or parsed ends the check at once, since the rest depends
 * on it. Later problems are gathered and returned as one error, and the summary is printed only
 * when there are none. The signature has to be settled before expiry and news, which both depend
 * on whether it was verified.
 */
#include "release/check.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/sha256.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "manifest/endpoints.h"
#include "manifest/http_client.h"
#include "manifest/manifest.h"
#include "manifest/release_floor.h"
#include "news/news.h"
#include "release/chunk_store.h"
#include "release/file_hash.h"

namespace fs = std::filesystem;
using launcher::fail;
using launcher::Result;
using launcher::Status;

namespace release {

namespace {

using Digest = FileHash;
using Document = Result<std::optional<std::string>>;   // none when there is no such file

// Folds only A to F, which is enough for hex digests: "AB12" becomes "ab12". It lets a manifest
// written with capitals match a computed digest.
std::string lower(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// Where a published release is read from: a folder, or the download site
// players' launchers fetch from.
class ReleaseSource {
 public:
  virtual ~ReleaseSource() = default;
  virtual std::string name() const = 0;
  // manifest.json, manifest.json.sig and news.json.
  virtual Document document(std::string_view file, std::size_t limit) const = 0;
  // The file an artifact names, hashed as it arrives.
  virtual Result<Digest> digest(const launcher::manifest::Artifact& a) const = 0;
  // A file of the chunk store (named after its content, so asked for without
  // a digest query, as launchers ask), hashed as it arrives; `size` is what
  // it should be.
  virtual Result<Digest> store_digest(const std::string& relative, std::uint64_t size) const = 0;
  // news.json as a launcher reads it; `signed_manifest` when its signature was
  // checked, so the notes must be the ones it vouches for.
  virtual Result<std::optional<launcher::news::News>> news(const launcher::manifest::Manifest* signed_manifest) const {
    // This default builds the news from document(), so a source that only overrides that still
    // gets the coverage check and the parsing.
    Document text = document("news.json", launcher::manifest::NEWS_LIMIT);
    if (!text) return fail(text.error());
    // Runs before the return for a missing file, because the coverage check is also given the case
    // where there is no news.json at all.
    if (signed_manifest != nullptr) {
      if (Status covered = launcher::news::check_news_coverage(*signed_manifest, *text); !covered)
        return fail(covered.error());
    }
    if (!*text) return std::optional<launcher::news::News>();
    Result<launcher::news::News> read = launcher::news::read_news(**text);
    if (!read) return fail(read.error());
    return std::optional<launcher::news::News>(std::move(*read));
  }
};

// Reads a release from a local folder, with names resolved below it; files are hashed from disk
// and no URL is involved.
class FolderSource final : public ReleaseSource {
 public:
  explicit FolderSource(fs::path folder) : folder_(std::move(folder)) {}
  std::string name() const override { return launcher::path_text(folder_); }

  Document document(std::string_view file, std::size_t limit) const override {
    const fs::path path = folder_ / file;
    std::error_code ec;
    // A missing file is an empty value and not an error, so the caller decides whether it was
    // required: check_source() refuses a missing manifest but accepts a missing news.json when
    // nothing else objects.
    if (!fs::exists(path, ec)) return std::optional<std::string>();
    Result<std::string> text = launcher::read_whole_file(path);
    if (!text) return fail(text.error().wrap(fmt::format("reading {}", path.string())));
    // The limit is applied after the whole file is in memory; a file of exactly `limit` bytes
    // still passes.
    if (text->size() > limit) return fail(fmt::format("{} is over the launcher's limit of {} bytes", file, limit));
    return std::optional<std::string>(std::move(*text));
  }

  Result<Digest> digest(const launcher::manifest::Artifact& a) const override { return store_digest(a.file, a.size); }

  // The expected size is not needed here: the file is hashed whole and its real size returned,
  // which leaves the comparison to the caller.
  Result<Digest> store_digest(const std::string& relative, std::uint64_t) const override {
    Result<FileHash> found = hash_file(folder_ / launcher::path_from_os_string(relative));
    if (!found) return fail(found.error());
    return Digest{found->sha256, found->size};
  }

 private:
  fs::path folder_;
};

// Hashes an answer's body as it arrives; stops one byte past the size the
// manifest gives, since such a file is wrong whatever follows.
class HashingBody final : public launcher::manifest::ResponseHandler {
 public:
  // With 100 bytes expected the limit is 101: a body of 100 never reaches it, while the 101st byte
  // makes on_body() return false.
  explicit HashingBody(std::uint64_t expected) : limit_(expected + 1) {}
  // Keeps the status for hash_url() to report and declines the body of anything but a 200, so that
  // an error page is never hashed as if it were the file.
  bool on_head(const launcher::manifest::ResponseHead& head) override {
    status_ = head.status;
    return status_ == 200;
  }
  bool on_body(std::span<const std::byte> bytes) override {
    hash_.update(bytes);
    size_ += bytes.size();
    return size_ < limit_;
  }
  long status() const { return status_; }
  // The digest covers only what had arrived when the transfer was stopped, so ask this before
  // using finish().
  bool too_long() const { return size_ >= limit_; }
  Digest finish() { return {hash_.finish_hex(), size_}; }

 private:
  std::uint64_t limit_;
  long status_ = 0;
  launcher::Sha256 hash_;
  std::uint64_t size_ = 0;
};

// Reads a release over HTTP from a base URL, going through the launcher's own fetching functions
// so that the limits and URL rules are shared with it.
class SiteSource final : public ReleaseSource {
 public:
  explicit SiteSource(launcher::manifest::BaseUrl base) : base_(std::move(base)) {}
  std::string name() const override { return base_.text(); }

  Document document(std::string_view file, std::size_t limit) const override {
    Result<std::string> url = base_.resolve(file);
    if (!url) return fail(url.error());
    return launcher::manifest::fetch_document(*url, launcher::manifest::MANIFEST_TIMEOUT, limit);
  }

  // Asked for as the launcher asks, with the digest as the query, so a cache
  // in front of the site answers exactly what players would get.
  Result<Digest> digest(const launcher::manifest::Artifact& a) const override {
    Result<std::string> url = launcher::manifest::artifact_url(base_, a);
    if (!url) return fail(url.error());
    return hash_url(*url, a.size, "the manifest says");
  }

  // Resolves the plain path, without the digest query that digest() gets from artifact_url().
  Result<Digest> store_digest(const std::string& relative, std::uint64_t size) const override {
    Result<std::string> url = base_.resolve(relative);
    if (!url) return fail(url.error());
    return hash_url(*url, size, "the index says");
  }

  // Replaces the default, which would go through document(), with the launcher's own news fetch;
  // the signed manifest is passed on, or null when no signature was verified.
  Result<std::optional<launcher::news::News>> news(const launcher::manifest::Manifest* signed_manifest) const override {
    return launcher::news::fetch_news(base_, {}, signed_manifest);
  }

 private:
  // Downloads one file and hashes it without holding it in memory. `says` only words the error,
  // naming where the expected size came from.
  Result<Digest> hash_url(const std::string& url, std::uint64_t size, std::string_view says) const {
    const launcher::manifest::HttpClient client = launcher::manifest::make_download_client(base_.is_https());
    HashingBody body(size);
    Result<launcher::manifest::TransferEnd> end = client.get(url, {}, body);
    if (!end) return fail(end.error());
    // These tests come after the transfer error, so they are reached only when get() counts a
    // transfer the handler stopped as ended and not as failed.
    if (body.status() == 404) return fail(fmt::format("missing at {} (HTTP 404)", url));
    if (body.status() != 200) return fail(fmt::format("{} answered HTTP {}", url, body.status()));
    if (body.too_long()) return fail(fmt::format("{} sends more than the {} bytes {}", url, size, says));
    // A body that is too short is not refused here: 80 bytes where 100 were expected come back as
    // a digest with size 80, for the caller to compare.
    return body.finish();
  }

  launcher::manifest::BaseUrl base_;
};

// The chunk store as the source gives it.
class SourceStore final : public StoreReader {
 public:
  // Keeps a reference and no copy, so the source must outlive this object. check_source() makes
  // one as a temporary for a single call, which is well within that.
  explicit SourceStore(const ReleaseSource& source) : source_(source) {}
  Result<std::optional<std::string>> fetch(const std::string& relative, std::size_t limit) const override {
    return source_.document(relative, limit);
  }
  Result<std::pair<std::string, std::uint64_t>> digest(const std::string& relative,
                                                       std::uint64_t size) const override {
    // The size and digest found are handed on unjudged; only a failure to obtain them is an error
    // here.
    Result<Digest> found = source_.store_digest(relative, size);
    if (!found) return fail(found.error());
    return std::pair{found->sha256, found->size};
  }

 private:
  const ReleaseSource& source_;
};

bool is_url(std::string_view target) {
  auto starts = [&](std::string_view scheme) {
    // Keeps the loop below from reading past the end of a target shorter than the scheme.
    if (target.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = target[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

// `keys` decides how strict the signature part is: with any key a valid signature is demanded,
// with none a release may be unsigned.
Status check_source(const ReleaseSource& source, const std::vector<launcher::manifest::PublicKey>& keys) {
  Document text = source.document("manifest.json", launcher::manifest::MANIFEST_LIMIT);
  if (!text) return fail(text.error().wrap(fmt::format("reading manifest.json from {}", source.name())));
  if (!*text) return fail(fmt::format("{} has no manifest.json", source.name()));
  Result<launcher::manifest::Manifest> m = launcher::manifest::read_manifest(**text);
  if (!m) return fail(m.error().wrap("the launcher would refuse manifest.json"));

  // From here on problems are added to this list instead of returned, so that one run shows them
  // all.
  std::vector<std::string> faults;
  std::size_t files = 0;
  auto check_file = [&](std::string_view what, const std::string& platform, const launcher::manifest::Artifact& a) {
    // Counts files that fail as well; the total is printed only when there are no faults, so there
    // it equals the number that matched.
    ++files;
    Result<Digest> found = source.digest(a);
    // A file that could not be fetched and one with the wrong content are separate faults: the
    // first has only an error chain, the second both sizes and digests to compare.
    if (!found) {
      faults.push_back(fmt::format("the {} {} {}: {}", platform, what, a.file, found.error().chain_text()));
    } else if (found->size != a.size || found->sha256 != lower(a.sha256)) {
      faults.push_back(fmt::format("the {} {} {} is {} bytes with sha256 {}; the manifest says {} bytes with sha256 {}",
                                   platform, what, a.file, found->size, found->sha256, a.size, a.sha256));
    }
  };
  for (const auto& [platform, a] : m->platforms) check_file("archive", platform, a);
  for (const auto& [platform, a] : m->launchers) check_file("launcher", platform, a);

  // Each chunk index, as launchers that update by chunks read it, and every
  // pack it names.
  std::vector<std::string> chunk_states;
  for (const auto& [platform, index] : m->indexes) {
    std::vector<std::string> pack_faults;
    // The index digest is put in lower case first, because store files are asked for by a name
    // made from their content. Faults in single packs come back through pack_faults, apart from a
    // failure of the index itself.
    Result<CheckedIndex> read = check_chunk_index(SourceStore(source), lower(index.sha256), index.size, pack_faults);
    // An index that fails gives one fault and no summary line, and the loop goes on to the next
    // platform.
    if (!read) {
      faults.push_back(fmt::format("the {} chunk index: {}", platform, read.error().chain_text()));
      continue;
    }
    for (const std::string& f : pack_faults) faults.push_back(fmt::format("the {} chunk index: {}", platform, f));
    chunk_states.push_back(fmt::format("{} chunk index: {} files, {} pages, {} packs", platform, read->files,
                                       read->pages, read->packs));
  }

  std::string signature_state = "unsigned";
  // Becomes true only after a signature verifies against a given key, and then turns on the
  // stricter handling in the freshness and news checks below.
  bool signature_checked = false;
  Document signature = source.document("manifest.json.sig", launcher::manifest::SIGNATURE_LIMIT);
  if (!signature) {
    faults.push_back(fmt::format("manifest.json.sig: {}", signature.error().chain_text()));
  } else if (!*signature) {
    // Without keys a missing signature is no fault, and the state stays "unsigned".
    if (!keys.empty())
      faults.push_back("manifest.json.sig is missing; launchers with a release key refuse the release");
  } else if (!keys.empty()) {
    // Verified over the manifest text exactly as it was fetched, not over the parsed form, since a
    // signature covers bytes.
    Status verified = launcher::manifest::verify_manifest_signature(**text, **signature, keys);
    if (verified) {
      signature_state = "signed by a given key";
      signature_checked = true;
    } else {
      faults.push_back(fmt::format("manifest.json.sig: {}", verified.error().chain_text()));
    }
  } else if (Result<launcher::manifest::Signature> read = launcher::manifest::read_signature(**signature); !read) {
    faults.push_back(fmt::format("manifest.json.sig: {}", read.error().chain_text()));
  } else {
    // Reached when a signature file exists and parses but no key was given, so the wording claims
    // no more than that.
    signature_state = "signed (no --key given to check it against)";
  }

  // No install root here, so no floor: only the expiry, which keyed
  // launchers hold a signature-checked release to.
  if (Status fresh =
          launcher::manifest::check_freshness(*m, std::nullopt, signature_checked, std::chrono::system_clock::now());
      !fresh) {
    faults.push_back(fresh.error().chain_text());
  }

  std::string news_state = "no news.json";
  // The manifest is passed only when its signature was verified; a null pointer here skips the
  // coverage check in the default news().
  Result<std::optional<launcher::news::News>> news = source.news(signature_checked ? &*m : nullptr);
  if (!news) {
    faults.push_back(fmt::format("news.json: {}", news.error().chain_text()));
  } else if (*news) {
    // The version is optional in news.json, so it is named only when present.
    news_state = (*news)->version ? fmt::format("news.json for {}", *(*news)->version) : "news.json";
  }

  if (!faults.empty()) {
    // The first line names the source and version, and each fault follows on its own indented
    // line.
    std::string message = fmt::format("{} is not a whole release {}:", source.name(), m->version);
    for (const std::string& f : faults) message += "\n  " + f;
    return fail(std::move(message));
  }
  std::printf("%s: release %s, launcher %u: %zu files match the manifest; %s; %s\n", source.name().c_str(),
              m->version.c_str(), m->launcher, files, signature_state.c_str(), news_state.c_str());
  for (const std::string& state : chunk_states) std::printf("%s\n", state.c_str());
  return {};
}

}  // namespace

Status check_release(std::string_view target, const std::vector<launcher::manifest::PublicKey>& keys) {
  // Whatever does not start with an http or https scheme is taken as a folder path, so a mistyped
  // scheme shows up as a folder without a manifest.json.
  if (!is_url(target)) return check_source(FolderSource(launcher::path_from_os_string(target)), keys);
  // The base URL rules are the launcher's: https, or plain http on loopback.
  Result<launcher::manifest::BaseUrl> base = launcher::manifest::validate_base_url(target);
  if (!base) return fail(base.error().wrap(fmt::format("--check \"{}\"", target)));
  // The source is a temporary that lives until check_source() returns, which is as long as the
  // references taken to it are used.
  return check_source(SiteSource(std::move(*base)), keys);
}

}  // namespace release
