/*
 * Turns the text of a manifest into a checked `Manifest`, and holds the file-name and UTC-time
 * rules that go with it. `read_manifest` parses the JSON, `read_raw` copies its shape into a
 * `RawManifest`, and the value checks then run on that before anything is moved into the result.
 * Faults in the core fields or in an archive entry fail the whole document, while a faulty index,
 * unpacked size, news or launcher entry is logged and dropped. No signature is looked at here:
 * `fetch_manifest` deals with that before the text is read.
 */
#include "manifest/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/hex.h"
#include "core/json_record.h"
#include "core/log.h"

namespace launcher::manifest {

namespace {

constexpr std::string_view LOG_TARGET = "launcher::manifest";
// The same figure as `MANIFEST_LIMIT` for the fetch, tested again because `read_manifest` accepts
// text from any caller.
constexpr std::size_t MANIFEST_MAX_BYTES = 65536;

// The document after its types are checked but before its values are. The `launchers` and `news`
// pointers point into the parsed JSON tree, so the root must outlive this record.
struct RawManifest {
  std::uint32_t schema = 0;
  std::string version;
  std::string date;
  std::uint32_t launcher = 0;
  std::map<std::string, Artifact> platforms;
  std::map<std::string, DocumentDigest> indexes;
  std::map<std::string, std::uint64_t> unpacked_sizes;
  const json::Value* launchers = nullptr;  // any JSON value; absent is null
  std::optional<std::uint64_t> serial;
  std::optional<std::string> expires;
  const json::Value* news = nullptr;  // any JSON value; absent is null
};

bool is_sha256_hex(std::string_view s) { return s.size() == 64 && is_hex(s); }

// A document named by its digest and size, at most `max_size` bytes.
Result<DocumentDigest> check_document_entry(const json::Value& value, std::uint64_t max_size, std::string_view what) {
  // A size of 0 passes, as only the upper bound is tested here; a caller for whom an empty
  // document makes no sense must refuse it itself, as `read_raw` does for indexes.
  auto record = json::Record::open(value, {"sha256", "size"}, "struct DocumentDigest");
  if (!record) return fail(record.error());
  auto sha = record->required_string("sha256");
  if (!sha) return fail(sha.error());
  auto size = record->required_u64("size");
  if (!size) return fail(size.error());
  if (*size > max_size) return fail(fmt::format("invalid {} size", what));
  if (!is_sha256_hex(*sha)) return fail("invalid SHA-256");
  return DocumentDigest{std::move(*sha), *size};
}

// Checks only that the three fields are there with the right types. The name, size range and
// digest form are judged later, by `read_manifest` for archives and `check_launcher_entry` for
// launchers, as the two have different rules.
Result<Artifact> read_artifact(const json::Value& value) {
  auto record = json::Record::open(value, {"file", "sha256", "size"}, "struct Artifact");
  if (!record) return fail(record.error());
  Artifact a;
  auto file = record->required_string("file");
  if (!file) return fail(file.error());
  auto sha = record->required_string("sha256");
  if (!sha) return fail(sha.error());
  auto size = record->required_u64("size");
  if (!size) return fail(size.error());
  a.file = std::move(*file);
  a.sha256 = std::move(*sha);
  a.size = *size;
  return a;
}

// The value of `field` in an object, or null (absent, or not an object).
const json::Value* find_field(const json::Value& value, std::string_view field) {
  // A name that occurs twice yields its first entry. The pointer is into `value` and lasts only as
  // long as it does.
  const json::Object* object = value.object();
  if (object == nullptr) return nullptr;
  for (const auto& [key, entry] : *object) {
    if (key == field) return &entry;
  }
  return nullptr;
}

// Gathers the fields in a fixed order and stops at the first one that is missing or of the wrong
// type, so a document with several faults reports just one. The result borrows from `root`.
Result<RawManifest> read_raw(const json::Value& root) {
  auto record = json::Record::open(
      root, {"schema", "version", "date", "launcher", "platforms", "launchers", "serial", "expires", "news"},
      "struct RawManifest");
  if (!record) return fail(record.error());
  RawManifest raw;
  auto schema = record->required_u32("schema");
  if (!schema) return fail(schema.error());
  auto version = record->required_string("version");
  if (!version) return fail(version.error());
  auto date = record->required_string("date");
  if (!date) return fail(date.error());
  auto launcher = record->required_u32("launcher");
  if (!launcher) return fail(launcher.error());
  auto platforms = record->required("platforms");
  if (!platforms) return fail(platforms.error());
  const json::Object* entries = (*platforms)->object();
  if (entries == nullptr) {
    return fail(fmt::format("invalid type: {}, expected a map for field `platforms`", (*platforms)->describe()));
  }
  for (const auto& [key, value] : *entries) {
    // Two entries for one platform would leave it unclear which archive is meant.
    if (raw.platforms.contains(key)) return fail(fmt::format("duplicate platform `{}` in `platforms`", key));
    auto artifact = read_artifact(value);
    if (!artifact) return fail(artifact.error().wrap(fmt::format("platforms.{}", key)));
    // A bad index entry only costs the update by chunks: the archive is still there.
    if (const json::Value* index = find_field(value, "index"); index != nullptr && !index->is_null()) {
      auto checked = check_document_entry(*index, INDEX_ROOT_MAX_BYTES, "index");
      // The shared check lets 0 through, so an empty index is turned into an error here and takes
      // the same warn-and-drop path as any other bad entry.
      if (checked && checked->size == 0) checked = fail("invalid index size");
      if (checked) {
        raw.indexes.emplace(key, std::move(*checked));
      } else {
        log::warn(LOG_TARGET, "ignoring manifest index entry of {}: {}", key, checked.error().chain_text());
      }
    }
    // A bad size only costs the check for room, which then estimates it.
    if (const json::Value* unpacked = find_field(value, "unpacked_size"); unpacked != nullptr && !unpacked->is_null()) {
      auto size = json::to_u64(*unpacked, "unpacked_size");
      if (size && *size > UNPACKED_MAX_BYTES) size = fail("unpacked size too large");
      if (size) {
        raw.unpacked_sizes.emplace(key, *size);
      } else {
        log::warn(LOG_TARGET, "ignoring manifest unpacked size of {}: {}", key, size.error().chain_text());
      }
    }
    // Added last, once the artifact has been read, so an index or unpacked size is never kept for
    // a key that has no archive. The `contains` test above means this insertion cannot meet an
    // existing key.
    raw.platforms.emplace(key, std::move(*artifact));
  }
  raw.schema = *schema;
  raw.version = std::move(*version);
  raw.date = std::move(*date);
  raw.launcher = *launcher;
  // Kept as found, whatever its type: launcher entries are optional extras, so judging them is
  // left to `read_manifest`, which can skip bad ones without failing.
  raw.launchers = record->find("launchers");
  // Null counts as absent, but a serial that is present and unreadable fails the document instead
  // of being ignored, unlike the index and size entries above.
  if (const json::Value* serial = record->find("serial"); serial != nullptr && !serial->is_null()) {
    auto value = json::to_u64(*serial, "serial");
    if (!value) return fail(value.error());
    raw.serial = *value;
  }
  auto expires = record->optional_string("expires");
  if (!expires) return fail(expires.error());
  raw.expires = std::move(*expires);
  raw.news = record->find("news");
  return raw;
}

// Accepts groups of digits separated by single dots, at most 64 characters. "1.20.3" passes;
// "1..2" fails at the second dot, because the first one cleared the flag and no digit has set it
// since. Letters, slashes and spaces are refused outright.
bool is_safe_version(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  bool group_has_digit = false;
  for (char c : v) {
    if (c == '.') {
      if (!group_has_digit) return false;
      group_has_digit = false;
    } else if (c >= '0' && c <= '9') {
      group_has_digit = true;
    } else {
      return false;
    }
  }
  // Still false after a final dot, which is how "1." is refused.
  return group_has_digit;
}

Result<Artifact> check_launcher_entry(std::string_view key, const json::Value& value, std::uint32_t launcher) {
  auto artifact = read_artifact(value);
  if (!artifact) return fail(artifact.error());
  // The name is built from the manifest's own launcher number, so with `launcher` 7 the Linux
  // entry must be "dunmarrow-launcher-v7"; an entry left over from version 6 is refused.
  auto expected = launcher_file_name(key, launcher);
  if (!expected) return fail(expected.error());
  if (artifact->file != *expected) return fail("unexpected launcher filename");
  if (artifact->size == 0 || artifact->size > LAUNCHER_MAX_BYTES) return fail("invalid launcher size");
  if (!is_sha256_hex(artifact->sha256)) return fail("invalid SHA-256");
  return artifact;
}

// `length` decimal digits at `at`, or none.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t length) {
  // Does no bounds check: the caller must make sure that `at + length` is within the text. The
  // longest run asked for is four digits, so the value cannot overflow; "2025" builds up as 2, 20,
  // 202, 2025.
  int value = 0;
  for (std::size_t i = at; i < at + length; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_utc_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':' || (text[19] != 'Z' && text[19] != 'z'))
    return std::nullopt;
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // `ok()` refuses dates such as 30 February. A second of 60 is let through for leap seconds and
  // rolls over in the sum: 2016-12-31T23:59:60Z becomes 2017-01-01T00:00:00Z.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::sys_days(date)) + std::chrono::hours(*hour) +
         std::chrono::minutes(*minute) + std::chrono::seconds(*second);
}

std::string format_utc_time(std::chrono::sys_seconds time) {
  // Rounds down, not towards zero, so that times before 1970 land on the right day: one second
  // before the epoch gives day -1 with 23:59:59 left over, printed as 1969-12-31T23:59:59Z.
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

// Doubles as the list of supported platforms: `read_manifest` relies on the error to refuse a
// platform key it does not know.
Result<std::string> archive_file_name(std::string_view platform) {
  if (platform == "windows") return std::string("Dunmarrow-Windows.zip");
  if (platform == "linux") return std::string("Dunmarrow-Linux.tar.gz");
  return fail(fmt::format("unsupported platform: {}", platform));
}

Result<std::string> launcher_file_name(std::string_view platform, std::uint32_t launcher_version) {
  if (platform == "windows") return fmt::format("DunmarrowLauncher-v{}.exe", launcher_version);
  if (platform == "linux") return fmt::format("dunmarrow-launcher-v{}", launcher_version);
  return fail(fmt::format("unsupported platform: {}", platform));
}

Result<Manifest> read_manifest(std::string_view document) {
  if (document.size() > MANIFEST_MAX_BYTES) return fail("manifest too large");

  auto root = json::parse(document);
  if (!root) return fail(Error("invalid manifest JSON").with_cause(root.error()));
  auto raw = read_raw(*root);
  if (!raw) return fail(Error("invalid manifest JSON").with_cause(raw.error()));

  // The shape has already been read by now, so a document of another schema that lacks a required
  // field is reported as invalid JSON, not as an unsupported schema.
  if (raw->schema != 1) return fail("unsupported manifest schema");
  if (!is_safe_version(raw->version)) return fail("unsafe version in manifest");
  if (raw->date.size() != 10) return fail("invalid manifest date");
  if (raw->launcher == 0) return fail("invalid launcher version");

  // One bad archive entry, or an unknown platform key, fails the manifest for every platform, even
  // those whose own entries are good.
  for (const auto& [key, artifact] : raw->platforms) {
    auto expected = archive_file_name(key);
    if (!expected) return fail(expected.error());
    if (artifact.file != *expected) return fail("unexpected archive filename");
    if (artifact.size == 0 || artifact.size > ARCHIVE_MAX_BYTES) return fail("invalid archive size");
    if (!is_sha256_hex(artifact.sha256)) return fail("invalid SHA-256");
  }
  // An empty map passes the loop above without a single check, hence this separate test.
  if (raw->platforms.empty()) return fail("no platforms in manifest");

  Manifest manifest;
  // The time is only parsed, not compared with the clock. A malformed one is an error, so that it
  // cannot pass for a manifest without an expiry.
  if (raw->expires) {
    manifest.expires = parse_utc_time(*raw->expires);
    if (!manifest.expires) return fail("invalid manifest expiry time");
  }
  if (raw->news != nullptr && !raw->news->is_null()) {
    // A bad entry leaves the notes unvouched for (a launcher with release
    // keys then shows none) but never stops an update.
    auto news = check_document_entry(*raw->news, NEWS_MAX_BYTES, "news");
    if (news) {
      manifest.news = std::move(*news);
    } else {
      log::warn(LOG_TARGET, "ignoring manifest news entry: {}", news.error().chain_text());
    }
  }
  // Any other type, null included, leaves the result without launcher entries and logs nothing.
  if (raw->launchers != nullptr && raw->launchers->is_object()) {
    // Entries in ascending key order, a repeated key in document order so
    // that a later valid entry replaces an earlier one.
    std::vector<const std::pair<std::string, json::Value>*> entries;
    for (const auto& entry : *raw->launchers->object()) entries.push_back(&entry);
    std::ranges::stable_sort(entries, {}, [](const auto* e) -> const std::string& { return e->first; });
    for (const auto* entry : entries) {
      auto checked = check_launcher_entry(entry->first, entry->second, raw->launcher);
      // A refused entry does not remove an earlier one with the same key: with a valid "linux"
      // followed by an invalid "linux", the first stays.
      if (!checked) {
        log::warn(LOG_TARGET, "ignoring manifest launcher entry {}: {}", entry->first, checked.error().chain_text());
        continue;
      }
      manifest.launchers.insert_or_assign(entry->first, std::move(*checked));
    }
  }

  // Nothing can fail from here on, so the raw fields can be moved out. The two JSON pointers stay
  // behind in `raw`.
  manifest.schema = raw->schema;
  manifest.version = std::move(raw->version);
  manifest.date = std::move(raw->date);
  manifest.launcher = raw->launcher;
  manifest.platforms = std::move(raw->platforms);
  manifest.indexes = std::move(raw->indexes);
  manifest.unpacked_sizes = std::move(raw->unpacked_sizes);
  manifest.serial = raw->serial;
  return manifest;
}

}  // namespace launcher::manifest
