#include "news/news.h"

#include <fmt/format.h>

#include "core/json_record.h"
#include "core/sha256.h"

namespace launcher::news {

namespace {
constexpr std::size_t NEWS_MAX_BYTES = 262144;
}  // namespace

Result<News> read_news(std::string_view document) {
  // Checked before parsing so an oversized document costs no parsing work; exactly 262144 bytes
  // still passes.
  if (document.size() > NEWS_MAX_BYTES) return fail("news.json too large");
  // Wraps the reader's message as the cause, so callers see one stable outer error.
  auto invalid = [](Error cause) { return fail(Error("invalid news.json").with_cause(std::move(cause))); };
  auto root = json::parse(document);
  if (!root) return invalid(root.error());
  auto record = json::Record::open(*root, {"schema", "version", "date", "markdown"}, "struct News");
  if (!record) return invalid(record.error());
  auto schema = record->required_u32("schema");
  if (!schema) return invalid(schema.error());
  auto version = record->optional_string("version");
  if (!version) return invalid(version.error());
  auto date = record->optional_string("date");
  if (!date) return invalid(date.error());
  auto markdown = record->required_string("markdown");
  if (!markdown) return invalid(markdown.error());
  // Tested after the fields, so a document with schema 2 and no markdown is reported as invalid,
  // not as unsupported.
  if (*schema != 1) return fail("unsupported news schema");
  return News{*schema, std::move(*version), std::move(*date), std::move(*markdown)};
}

Result<Status> read_status(std::string_view document) {
  auto root = json::parse(document);
  if (!root) return fail(root.error());
  auto record = json::Record::open(*root, {"players_online"}, "struct Status");
  if (!record) return fail(record.error());
  auto players = record->required_u32("players_online");
  if (!players) return fail(players.error());
  return Status{*players};
}

namespace {

bool same_digest(std::string_view lower_hex, std::string_view either_case) {
  if (lower_hex.size() != either_case.size()) return false;
  for (std::size_t i = 0; i < lower_hex.size(); ++i) {
    char c = either_case[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_hex[i]) return false;
  }
  return true;
}

}  // namespace

launcher::Status check_news_coverage(const manifest::Manifest& signed_manifest,
                                     const std::optional<std::string>& document) {
  if (!signed_manifest.news) {
    if (document) return fail("news.json is not covered by the signed manifest");
    return {};
  }
  if (!document) return fail("news.json named by the signed manifest is missing");
  if (document->size() != signed_manifest.news->size ||
      !same_digest(sha256_hex(*document), signed_manifest.news->sha256))
    return fail("news.json does not match the signed manifest");
  return {};
}

Result<std::optional<News>> fetch_news(const manifest::BaseUrl& base, const manifest::FetchTimeouts& timeouts,
                                       const manifest::Manifest* signed_manifest) {
  auto url = base.resolve("news.json");
  if (!url) return fail(url.error());
  // Vouched-for notes are never longer than the manifest says.
  const std::size_t limit = signed_manifest != nullptr && signed_manifest->news
                                ? static_cast<std::size_t>(signed_manifest->news->size)
                                : manifest::NEWS_LIMIT;
  auto document = manifest::fetch_document(*url, manifest::NEWS_TIMEOUT, limit, timeouts);
  if (!document) return fail(document.error());
  if (signed_manifest != nullptr) {
    if (launcher::Status covered = check_news_coverage(*signed_manifest, *document); !covered)
      return fail(covered.error());
  }
  if (!*document) return std::optional<News>();  // no patch notes published: not an error
  auto news = read_news(**document);
  if (!news) return fail(news.error());
  return std::optional<News>(std::move(*news));
}

Result<std::uint32_t> fetch_status(const manifest::BaseUrl& base, const manifest::FetchTimeouts& timeouts,
                                   const manifest::StopCheck& stop) {
  // Root-relative: the status lives at the site root, not beside the downloads.
  auto url = base.resolve("/status");
  if (!url) return fail(url.error());
  auto document =
      manifest::fetch_document(*url, manifest::SERVER_STATUS_TIMEOUT, manifest::SERVER_STATUS_LIMIT, timeouts, stop);
  if (!document) return fail(document.error());
  if (!*document) return fail("no status endpoint");
  auto status = read_status(**document);
  if (!status) return fail(status.error());
  return status->players_online;
}

}  // namespace launcher::news
