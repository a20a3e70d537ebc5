/*
 * Puts a release's version and date into display words, and keeps the parsed and laid-out notes
 * between frames. NotesCache works in two stages: layout() calls blocks(), which parses only when
 * handed a different record, and then lays out again only if its key has changed. The parse
 * counter links the stages, because each new parse changes the key.
 */
#include "gui/news_view.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <optional>

namespace launcher::gui {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

// A decimal number with an optional leading "+", as an unsigned 32-bit value.
std::optional<std::uint32_t> decimal(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed: "+5" gives 5, "++5" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "5th"; the error code covers overflow and
  // text with no leading digit.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string format_release_date(std::string_view date) {
  const std::size_t first = date.find('-');
  // A missing first dash is passed on as npos, since npos + 1 would wrap to 0 and search from the
  // start again.
  const std::size_t second = first == std::string_view::npos ? first : date.find('-', first + 1);
  if (second == std::string_view::npos || date.find('-', second + 1) != std::string_view::npos) {
    return std::string(date);
  }
  // For "2026-10-05" the dashes are at 4 and 7, giving month 10 and day 5; the month's name is
  // then at index 9.
  const std::optional<std::uint32_t> month = decimal(date.substr(first + 1, second - first - 1));
  const std::optional<std::uint32_t> day = decimal(date.substr(second + 1));
  if (!month || *month < 1 || *month > 12 || !day) return std::string(date);
  return fmt::format("{} {} {}", *day, kMonths[*month - 1], date.substr(0, first));
}

std::string release_line(const news::News& news) {
  if (news.version && news.date) return fmt::format("{}  ·  {}", *news.version, format_release_date(*news.date));
  if (news.version) return *news.version;
  if (news.date) return format_release_date(*news.date);
  return {};
}

const std::vector<news::Block>& NotesCache::blocks(const std::shared_ptr<const news::News>& news) {
  // A null record before any other matches the initial null and returns the empty blocks without
  // counting a parse. Replacing blocks_ invalidates the texts of a layout made earlier, until
  // layout() runs again.
  if (news != parsed_) {
    parsed_ = news;
    blocks_ = news ? news::parse_patch_notes(news->markdown) : std::vector<news::Block>{};
    ++parses_;
  }
  return blocks_;
}

const NotesLayout& NotesCache::layout(const std::shared_ptr<const news::News>& news, float width, float gap,
                                      std::uint64_t atlas, const NotesMetrics& metrics) {
  const std::vector<news::Block>& parsed = blocks(news);
  // Read after blocks() has run, so that parses_ already counts this record. The metrics are not
  // in the key: a caller that measures differently must pass another atlas value.
  const LayoutKey key{parses_, width, gap, atlas};
  if (laid_out_ != key) {
    layout_ = layout_notes(parsed, width, gap, metrics);
    laid_out_ = key;
    ++layouts_;
  }
  return layout_;
}

}  // namespace launcher::gui
