// Where every piece of the patch notes goes inside the card's notes area:
// headings, paragraphs and list items with their runs flowing in wrapped
// lines, list markers, and rules. Pure: the caller measures text, so tests
// lay notes out without a window. Positions are relative to the top-left of
// the notes' content.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/theme/fonts.h"
#include "gui/theme/palette.h"
#include "news/news.h"

namespace launcher::gui {

struct NotesMetrics {
  // Width of one line of `text` in the family at the size.
  std::function<float(Family family, float size, std::string_view text)> width;
  // Height of the family's line at the size.
  std::function<float(Family family, float size)> line_height;
};

struct NotesPiece {
  enum class Kind : std::uint8_t { text, diamond, rule };
  Kind kind = Kind::text;
  ImRect box;
  int block = 0;  // the block it belongs to
  // Text: the words, their face and colour (a numbered item's marker is text too).
  std::string_view text;
  Family family = Family::proportional;
  float size = 0;
  Color color;
  const std::string* link = nullptr;  // the target of a link run
  int link_id = 0;                    // counts the notes' link pieces from 1, for the toolkit's ids
  // Diamond: centred in `box`, reaching `half_diagonal` from its centre.
  float half_diagonal = 0;
};

// Its texts point into the blocks it was made from.
struct NotesLayout {
  std::vector<NotesPiece> pieces;  // from top to bottom, line by line
  float height = 0;                // of everything, for scrolling

  // The pieces that reach into the band from `top` to `bottom` (and maybe a
  // few neighbours on its lines), found without walking the rest: a frame
  // draws what the notes area shows, however long the notes are.
  std::span<const NotesPiece> between(float top, float bottom) const;

  // For each piece, the lowest bottom of it and every piece before it, and
  // the highest top of it and every piece after it: both only ever grow, so
  // a band's pieces are found by bisection.
  std::vector<float> lowest_bottom;
  std::vector<float> highest_top;
};

// Text size of every run, the height of a run's line and the room between
// wrapped lines.
inline constexpr float RUN_SIZE = 16;
inline constexpr float RUN_LINE_HEIGHT = 23;
inline constexpr float RUN_LINE_GAP = 2;
inline constexpr float LIST_INDENT = 18;
inline const ImVec2 LIST_MARKER_BOX{18, 23};
inline constexpr Color CODE_COLOR{236, 196, 124};

// `gap` is the space the toolkit leaves between one block and the next, on
// top of each block's own spacing.
NotesLayout layout_notes(std::span<const news::Block> blocks, float width, float gap, const NotesMetrics& metrics);

}  // namespace launcher::gui
