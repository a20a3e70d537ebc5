// The patch notes (news.json) with their small Markdown dialect, and the
// player-count status document. Reading and parsing are pure; the two fetches
// block and belong on background threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "manifest/endpoints.h"

namespace launcher::news {

struct News {
  std::uint32_t schema = 1;
  std::optional<std::string> version;
  std::optional<std::string> date;
  std::string markdown;
  bool operator==(const News&) const = default;
};

struct Status {
  std::uint32_t players_online = 0;
};

// "news.json too large", "invalid news.json" (reader message as cause),
// "unsupported news schema".
Result<News> read_news(std::string_view document);
// The JSON reader's error unchanged.
Result<Status> read_status(std::string_view document);

// A piece of text with one style; `link` is an http(s) target.
struct Run {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool code = false;
  std::optional<std::string> link;
  bool operator==(const Run&) const = default;
};

enum class BlockKind : std::uint8_t { heading, paragraph, list_item, rule };

struct Block {
  BlockKind kind = BlockKind::paragraph;
  int level = 0;                      // heading: 1 to 4
  int indent = 0;                     // list item: 0 to 3
  std::optional<std::string> marker;  // list item: "3." when numbered, none for a bullet
  std::vector<Run> runs;              // empty for a rule
  bool operator==(const Block&) const = default;
};

// Never fails: any text gives some blocks.
std::vector<Block> parse_patch_notes(std::string_view markdown);

// Whether `signed_manifest` vouches for `document`, news.json as found (none
// when there is none): the errors fetch_news gives.
launcher::Status check_news_coverage(const manifest::Manifest& signed_manifest,
                                     const std::optional<std::string>& document);

// news.json beside the base path; none when the server has none (404).
//
// With `signed_manifest`, a manifest whose signature was checked (a launcher
// with release keys), the notes are the studio's only when that manifest
// vouches for them: its `news` entry names their exact size and SHA-256,
// checked before a byte of them is read as JSON, and no more than that size
// is fetched. Otherwise "news.json is not covered by the signed manifest",
// "news.json does not match the signed manifest" or "news.json named by the
// signed manifest is missing". Patch notes carry links, and a link planted by
// whoever can write to the server must never be shown.
Result<std::optional<News>> fetch_news(const manifest::BaseUrl& base, const manifest::FetchTimeouts& timeouts = {},
                                       const manifest::Manifest* signed_manifest = nullptr);
// The players online from "/status" at the site root; 404 is "no status
// endpoint"; a cancellation once `stop` says so while the request waits.
Result<std::uint32_t> fetch_status(const manifest::BaseUrl& base, const manifest::FetchTimeouts& timeouts = {},
                                   const manifest::StopCheck& stop = {});

}  // namespace launcher::news
