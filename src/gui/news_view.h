// The patch-notes card's words and its parsed notes, apart from drawing:
// the release date as players read it, the release line, and the notes
// parsed and laid out once per published record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/notes_layout.h"
#include "news/news.h"

namespace launcher::gui {

// "2026-10-05" becomes "5 October 2026"; anything that is not a year, a month
// from 1 to 12 and a day number joined by "-" comes back unchanged. The day
// is not checked against the month.
std::string format_release_date(std::string_view date);

// "{version}  ·  {date}" with the date formatted, either one alone, or empty.
std::string release_line(const news::News& news);

// The blocks of the last published notes, and where their pieces go. The
// engine publishes a new record after each fetch, so a change is told by
// identity alone and a long text is parsed once, not every frame. Keeping
// the record alive also keeps its address from being reused by a later one.
// Laying out measures every word of the notes, which for notes near the size
// limit takes longer than a frame may: the layout is kept until the record,
// the width or the font atlas it was measured with changes.
class NotesCache {
 public:
  const std::vector<news::Block>& blocks(const std::shared_ptr<const news::News>& news);
  // The notes laid out as layout_notes() lays them out; `atlas` is the font
  // atlas's generation that `metrics` measures with.
  const NotesLayout& layout(const std::shared_ptr<const news::News>& news, float width, float gap, std::uint64_t atlas,
                            const NotesMetrics& metrics);
  std::uint64_t parse_count() const { return parses_; }
  std::uint64_t layout_count() const { return layouts_; }

 private:
  struct LayoutKey {
    std::uint64_t parse = 0;  // the parse whose blocks the layout points into
    float width = 0;
    float gap = 0;
    std::uint64_t atlas = 0;
    bool operator==(const LayoutKey&) const = default;
  };

  std::shared_ptr<const news::News> parsed_;
  std::vector<news::Block> blocks_;
  std::uint64_t parses_ = 0;
  std::optional<LayoutKey> laid_out_;
  NotesLayout layout_;
  std::uint64_t layouts_ = 0;
};

}  // namespace launcher::gui
