// The patch-notes card's words and its parsed notes, apart from drawing:
// the release date as players read it, the release line, and the notes
// parsed once per published record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "news/news.h"

namespace launcher::gui {

// "2026-10-05" becomes "5 October 2026"; anything that is not a year, a month
// from 1 to 12 and a day number joined by "-" comes back unchanged. The day
// is not checked against the month.
std::string format_release_date(std::string_view date);

// "{version}  ·  {date}" with the date formatted, either one alone, or empty.
std::string release_line(const news::News& news);

// The blocks of the last published notes. The engine publishes a new record
// after each fetch, so a change is told by identity alone and a long text is
// parsed once, not every frame. Keeping the record alive also keeps its
// address from being reused by a later one.
class NotesCache {
 public:
  const std::vector<news::Block>& blocks(const std::shared_ptr<const news::News>& news);
  std::uint64_t parse_count() const { return parses_; }

 private:
  std::shared_ptr<const news::News> parsed_;
  std::vector<news::Block> blocks_;
  std::uint64_t parses_ = 0;
};

}  // namespace launcher::gui
