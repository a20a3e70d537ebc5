/*
 * Turns the parsed blocks into a flat list of positioned pieces and finds those that lie in a
 * vertical band. layout_notes() settles the marker widths first, then walks the blocks with a
 * running y while a Layout appends pieces at that height. take() ends the walk by moving the
 * pieces out and building the two arrays that between() bisects. Texts and link targets point into
 * the blocks, so these must stay alive and unchanged as long as the result is used.
 */
#include "gui/notes_layout.h"

#include <algorithm>
#include <optional>

#include "gui/text_flow.h"

namespace launcher::gui {
namespace {

using news::Block;
using news::BlockKind;
using news::Run;

// Measuring and painting take family and size from the same Face, so a piece's box fits the words
// drawn in it.
struct Face {
  Family family;
  float size;
  Color color;
};

// Headings show their words only, in the heading's own face.
Face heading_face(int level) {
  if (level == 1) return {Family::serif, 25, CREAM};
  if (level == 2) return {Family::serif, 21, CREAM};
  return {Family::bold, 15.5f, GOLD};
}

// Comes on top of the gap and the previous block's space_after(); layout_notes() adds the three
// up.
float space_before(const Block& block) {
  switch (block.kind) {
    case BlockKind::heading:
      return block.level <= 2 ? 14 : 6;
    case BlockKind::rule:
      return 6;
    case BlockKind::paragraph:
    case BlockKind::list_item:
      break;
  }
  return 0;
}

float space_after(const Block& block) {
  switch (block.kind) {
    case BlockKind::heading:
      return 2;
    case BlockKind::paragraph:
      return 4;
    case BlockKind::list_item:
      return 1;
    case BlockKind::rule:
      return 6;
  }
  return 0;
}

Face marker_face() { return {Family::bold, 15, GOLD}; }

// The order decides what wins: code beats bold, italic then keeps whichever weight was chosen, and
// a link's gold replaces the colour last. A bold italic link ends up in the bold italic family, in
// gold.
Face run_face(const Run& run) {
  Face face{Family::proportional, RUN_SIZE, PARCHMENT};
  if (run.code) {
    face = {Family::bold, RUN_SIZE, CODE_COLOR};
  } else if (run.bold) {
    face = {Family::bold, RUN_SIZE, CREAM};
  }
  if (run.italic) face.family = face.family == Family::bold ? Family::bold_italic : Family::proportional_italic;
  if (run.link) face.color = GOLD;
  return face;
}

// Collects the pieces of one walk. The methods do not advance y themselves: heading(), runs() and
// list_item() return the height they used, and the caller adds it. take() empties the piece list,
// so each set of notes needs its own Layout.
class Layout {
 public:
  Layout(float width, const NotesMetrics& metrics) : width_(width), metrics_(metrics) {}

  // The heading's words wrapped in its face, the runs' styles dropped;
  // returns the height.
  float heading(int block_index, const Block& block, float y) {
    std::vector<std::string_view> spans;
    for (const Run& run : block.runs) spans.push_back(run.text);
    const Face face = heading_face(block.level);
    const float line = metrics_.line_height(face.family, face.size);
    // The span index is ignored because the whole heading has one face, whichever run a word came
    // from.
    const std::vector<FlowPiece> flow = flow_text(spans, width_, [&](std::size_t, std::string_view text) {
      return metrics_.width(face.family, face.size, text);
    });
    for (const FlowPiece& p : flow) {
      const ImVec2 at(p.x, y + static_cast<float>(p.line) * line);
      // The null link makes a link inside a heading plain words, neither clickable nor a Tab stop.
      add_text(block_index, p.text, ImRect(at, at + ImVec2(p.width, line)), face, nullptr);
    }
    return static_cast<float>(line_count(flow)) * line;
  }

  // The runs flowing from `left`; returns the height.
  float runs(int block_index, std::span<const Run> runs, float left, float y) {
    std::vector<std::string_view> spans;
    std::vector<Face> faces;
    for (const Run& run : runs) {
      spans.push_back(run.text);
      faces.push_back(run_face(run));
    }
    const std::vector<FlowPiece> flow =
        flow_text(spans, std::max(1.0f, width_ - left), [&](std::size_t span, std::string_view text) {
          // Each run is measured in its own face, so faces must keep the same order as spans.
          return metrics_.width(faces[span].family, faces[span].size, text);
        });
    for (const FlowPiece& p : flow) {
      const Face& face = faces[p.span];
      const float line = metrics_.line_height(face.family, face.size);
      // Rows are a fixed 25 apart whatever the faces on them, and each piece is centred in its 23.
      // A face 19 high starts 2 below the row's top.
      const float row = y + static_cast<float>(p.line) * (RUN_LINE_HEIGHT + RUN_LINE_GAP);
      const ImVec2 at(left + p.x, row + (RUN_LINE_HEIGHT - line) * 0.5f);
      // Bound by reference because the piece keeps a pointer to this string; a local copy would be
      // gone after the loop. A link wrapped over two lines becomes two pieces with the same target
      // and separate ids.
      const std::optional<std::string>& link = runs[p.span].link;
      add_text(block_index, p.text, ImRect(at, at + ImVec2(p.width, line)), face, link ? &*link : nullptr);
    }
    const int lines = line_count(flow);
    // Three lines take 3 * 23 + 2 * 2 = 73. Zero is handled apart, as the gap term would make it
    // -2.
    return lines == 0 ? 0 : static_cast<float>(lines) * RUN_LINE_HEIGHT + static_cast<float>(lines - 1) * RUN_LINE_GAP;
  }

  // The item's marker box (`marker_width` wide) and runs in one row; returns
  // the row's height.
  float list_item(int block_index, const Block& block, float marker_width, float y) {
    const float left = static_cast<float>(block.indent) * LIST_INDENT;
    const ImRect box({left, y}, {left + marker_width, y + LIST_MARKER_BOX.y});
    if (block.marker) {
      const Face face = marker_face();
      const float line = metrics_.line_height(face.family, face.size);
      // The marker box is as high as a run's line, so centring in it puts the marker level with
      // the item's first line.
      const ImVec2 at(box.Min.x, box.GetCenter().y - line * 0.5f);
      add_text(block_index, *block.marker,
               ImRect(at, at + ImVec2(metrics_.width(face.family, face.size, *block.marker), line)), face, nullptr);
    } else {
      NotesPiece diamond;
      diamond.kind = NotesPiece::Kind::diamond;
      diamond.block = block_index;
      diamond.half_diagonal = block.indent == 0 ? 3.2f : 2.6f;
      diamond.color = block.indent == 0 ? GOLD : MUTED;
      const ImVec2 centre(box.Min.x + 4, box.GetCenter().y + 1);
      const ImVec2 reach(diamond.half_diagonal, diamond.half_diagonal);
      diamond.box = ImRect(centre - reach, centre + reach);
      pieces_.push_back(diamond);
    }
    // The text starts where the marker box ends: at indent 2 with an 18 wide marker, 36 + 18 = 54.
    // An item without words still takes the marker's height.
    return std::max(LIST_MARKER_BOX.y, runs(block_index, block.runs, box.Max.x, y));
  }

  // Returns no height; layout_notes() adds the line's one pixel itself.
  void rule(int block_index, float y) {
    NotesPiece rule;
    rule.kind = NotesPiece::Kind::rule;
    rule.block = block_index;
    rule.box = ImRect({0, y}, {width_, y + 1});
    rule.color = BORDER;
    pieces_.push_back(rule);
  }

  NotesLayout take(float height) {
    NotesLayout layout;
    layout.pieces = std::move(pieces_);
    layout.height = height;
    const std::size_t n = layout.pieces.size();
    layout.lowest_bottom.resize(n);
    layout.highest_top.resize(n);
    float bottom = 0, top = height;
    // Pieces on one line can differ in height, so their own edges are not sorted; the running
    // maximum from the front and minimum from the back are. Boxes from 3 to 20, 1 to 18 and 25 to
    // 45 give lowest_bottom 20, 20, 45 and highest_top 1, 1, 25.
    for (std::size_t i = 0; i < n; ++i) {
      bottom = std::max(bottom, layout.pieces[i].box.Max.y);
      layout.lowest_bottom[i] = bottom;
      top = std::min(top, layout.pieces[n - 1 - i].box.Min.y);
      layout.highest_top[n - 1 - i] = top;
    }
    return layout;
  }

 private:
  void add_text(int block_index, std::string_view text, const ImRect& box, const Face& face, const std::string* link) {
    NotesPiece piece;
    piece.block = block_index;
    piece.text = text;
    piece.box = box;
    piece.family = face.family;
    piece.size = face.size;
    piece.color = face.color;
    piece.link = link;
    // Counted across all blocks, so ids stay distinct within the notes; pieces without a link keep
    // 0.
    if (link) piece.link_id = ++links_;
    pieces_.push_back(piece);
  }

  float width_;
  // Held by reference: the metrics must outlive the Layout.
  const NotesMetrics& metrics_;
  std::vector<NotesPiece> pieces_;
  int links_ = 0;
};

// The marker box of each list item: 18 wide, or wider where a numbered list
// has markers like "12." that would touch their text; the whole list then
// keeps one text edge.
std::vector<float> marker_widths(std::span<const Block> blocks, const NotesMetrics& metrics) {
  std::vector<float> widths(blocks.size(), LIST_MARKER_BOX.x);
  auto numbered = [&](std::size_t i) { return blocks[i].kind == BlockKind::list_item && blocks[i].marker; };
  const Face face = marker_face();
  for (std::size_t first = 0; first < blocks.size();) {
    if (!numbered(first)) {
      ++first;
      continue;
    }
    std::size_t end = first;
    float widest = LIST_MARKER_BOX.x;
    // A list here is an unbroken run of numbered items at one indent. A nested item, a bullet or
    // another block ends it, and the items after that are measured afresh. With markers 12 and 20
    // wide, both items get 20 + 4 = 24.
    while (end < blocks.size() && numbered(end) && blocks[end].indent == blocks[first].indent) {
      widest = std::max(widest, metrics.width(face.family, face.size, *blocks[end].marker) + 4);
      ++end;
    }
    std::fill(widths.begin() + static_cast<std::ptrdiff_t>(first), widths.begin() + static_cast<std::ptrdiff_t>(end),
              widest);
    // Moves on by at least one, since the item at first passes the loop's test itself.
    first = end;
  }
  return widths;
}

}  // namespace

std::span<const NotesPiece> NotesLayout::between(float top, float bottom) const {
  // The first piece whose bottom, or an earlier one's, reaches the band, and
  // the first whose top, and every later one's, lies below it.
  const auto first = std::lower_bound(lowest_bottom.begin(), lowest_bottom.end(), top) - lowest_bottom.begin();
  const auto end = std::upper_bound(highest_top.begin(), highest_top.end(), bottom) - highest_top.begin();
  // Happens when the band falls between lines, lies beyond the content, or there are no pieces.
  // With bottoms 20, 20, 45 and tops 1, 1, 25, a band from 21 to 24 gives 2 for both ends, while
  // 21 to 30 gives 2 and 3, the last piece.
  if (end <= first) return {};
  return std::span(pieces).subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

NotesLayout layout_notes(std::span<const Block> blocks, float width, float gap, const NotesMetrics& metrics) {
  // Done before the walk, because a list's first item needs the width of its widest marker, which
  // may come later.
  const std::vector<float> markers = marker_widths(blocks, metrics);
  Layout layout(width, metrics);
  float y = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& block = blocks[i];
    const int index = static_cast<int>(i);
    // Nothing above the first block but a rule's own space.
    if (i > 0) {
      // A level 2 heading after a paragraph with a gap of 4 starts 4 + 4 + 14 = 22 below it.
      y += space_after(blocks[i - 1]) + gap + space_before(block);
    } else if (block.kind == BlockKind::rule) {
      y += space_before(block);
    }
    switch (block.kind) {
      case BlockKind::heading:
        y += layout.heading(index, block, y);
        break;
      case BlockKind::paragraph:
        y += layout.runs(index, block.runs, 0, y);
        break;
      case BlockKind::list_item:
        y += layout.list_item(index, block, markers[i], y);
        break;
      case BlockKind::rule:
        layout.rule(index, y);
        y += 1;
        break;
    }
  }
  // The last block's own space counts towards the scrolling height, without a gap; empty notes
  // have height 0.
  if (!blocks.empty()) y += space_after(blocks.back());
  return layout.take(y);
}

}  // namespace launcher::gui
