// Text broken into lines no wider than a width, word by word. One or more
// spans of text (each in its own font: the runs of a patch-notes paragraph,
// or a single sentence) flow one after another; a break falls after white
// space, and a word wider than a whole line is cut between characters.
// And text that must stay on one line, cut short with "…".
// Pure: the caller measures text, so this works without a window.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::gui {

// A piece of one span on one line, `x` from the line's start.
struct FlowPiece {
  std::size_t span = 0;
  std::string_view text;
  int line = 0;
  float x = 0;
  float width = 0;
};

// The width of `text` set in the font of span `span`.
using MeasureText = std::function<float(std::size_t span, std::string_view text)>;

// The pieces in reading order. White space that ends a line is kept at the
// end of its piece (it takes no room that matters); white space that would
// start a line after a break is dropped. Empty spans give no piece.
std::vector<FlowPiece> flow_text(std::span<const std::string_view> spans, float width, const MeasureText& measure);

// Lines used by the pieces (0 for none).
int line_count(std::span<const FlowPiece> pieces);

// `text` as one line no wider than `width`, for words that come from outside
// (a release's version and date): line breaks and tabs become one space, other
// control characters are dropped, and a line too wide is cut between
// characters and ends in "…" (nothing at all when even that does not fit).
std::string fit_line(std::string_view text, float width, const std::function<float(std::string_view)>& measure);

}  // namespace launcher::gui
