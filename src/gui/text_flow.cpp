#include "gui/text_flow.h"

#include <imgui_internal.h>

#include <algorithm>

#include "gui/theme/code_points.h"

namespace launcher::gui {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Bytes of the UTF-8 character starting `text`.
std::size_t char_length(std::string_view text) {
  unsigned int c = 0;
  const int length = ImTextCharFromUtf8(&c, text.data(), text.data() + text.size());
  return static_cast<std::size_t>(std::max(length, 1));
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A piece of a word inside one span.
struct Segment {
  std::size_t span;
  std::string_view text;
};

// Words are cut only at white space, so a word may run over several spans
// ("**bold**ly", a link followed by its full stop); it moves to the next
// line whole.
class Flow {
 public:
  Flow(float width, const MeasureText& measure) : width_(width), measure_(measure) {}

  void add(std::size_t span, std::string_view text) {
    while (!text.empty()) {
      std::size_t i = 0;
      while (i < text.size() && !is_space(text[i])) ++i;
      const bool ends_word = i < text.size();
      while (i < text.size() && is_space(text[i])) ++i;
      word_.push_back({span, text.substr(0, i)});
      text.remove_prefix(i);
      if (ends_word) end_word();
    }
  }

  std::vector<FlowPiece> take() {
    end_word();
    return std::move(pieces_);
  }

 private:
  void end_word() {
    if (word_.empty()) return;
    float visible = 0;
    for (std::size_t i = 0; i < word_.size(); ++i) {
      const Segment& s = word_[i];
      visible += measure_(s.span, i + 1 == word_.size() ? trim_end(s.text) : s.text);
    }
    if (visible == 0 && trim_end(word_.back().text).empty() && word_.size() == 1) {
      // White space alone (leading a span): kept on the line it follows, never starting one.
      if (x_ > 0) append(word_[0].span, word_[0].text);
    } else {
      if (x_ > 0 && x_ + visible > width_) new_line();
      if (visible <= width_ - x_) {
        for (const Segment& s : word_) append(s.span, s.text);
      } else {
        for (const Segment& s : word_) cut(s);
      }
    }
    word_.clear();
  }

  // A word wider than a whole line: as many characters as fit on each line,
  // at least one, so a long address still shows whole. Advances add up, so a
  // line's characters are measured one by one rather than as ever longer
  // prefixes, and a word of any length costs its length. The white space
  // ending the word takes no room.
  void cut(Segment s) {
    while (!s.text.empty()) {
      std::size_t take = 0;
      float used = 0;
      while (take < s.text.size()) {
        const std::size_t next = take + char_length(s.text.substr(take));
        const std::string_view c = s.text.substr(take, next - take);
        const float advance = is_space(c[0]) ? 0 : measure_(s.span, c);
        if (take > 0 && used + advance > width_ - x_) break;
        used += advance;
        take = next;
      }
      if (take == 0) break;
      append(s.span, s.text.substr(0, take));
      s.text.remove_prefix(take);
      if (!trim_end(s.text).empty()) new_line();
    }
  }

  void append(std::size_t span, std::string_view text) {
    const float width = measure_(span, text);
    if (!pieces_.empty()) {
      FlowPiece& last = pieces_.back();
      if (last.span == span && last.line == line_ && last.text.data() + last.text.size() == text.data()) {
        // Text is measured by advances alone, so widths add up.
        last.text = std::string_view(last.text.data(), last.text.size() + text.size());
        last.width += width;
        x_ += width;
        return;
      }
    }
    pieces_.push_back({span, text, line_, x_, width});
    x_ += width;
  }

  void new_line() {
    ++line_;
    x_ = 0;
  }

  float width_;
  const MeasureText& measure_;
  std::vector<Segment> word_;
  std::vector<FlowPiece> pieces_;
  int line_ = 0;
  float x_ = 0;
};

// Characters that end a line or move along it rather than show anything.
bool is_line_break(unsigned int c) { return (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool is_control(unsigned int c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string fit_line(std::string_view text, float width, const std::function<float(std::string_view)>& measure) {
  constexpr std::string_view kEllipsis = "…";
  const float room = width - measure(kEllipsis);
  std::string line;
  std::size_t cut = 0;  // what fits with the "…" after it
  float used = 0;
  bool pending_space = false;  // a break, shown as a space before the next character
  // Advances add up, so one pass finds both whether the line fits and where
  // to cut it, and stops a little past the width whatever the text's length.
  auto add = [&](std::string_view shown) {
    used += measure(shown);
    if (used > width) return false;
    line += shown;
    if (used <= room) cut = line.size();
    return true;
  };
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int length = ImTextCharFromUtf8(&c, p, end);
    if (length <= 0) break;
    p += length;
    if (is_line_break(c)) {
      pending_space = !line.empty();
      continue;
    }
    if (is_control(c)) continue;
    const bool space_first = pending_space && c != ' ' && line.back() != ' ';
    pending_space = false;
    char buffer[5];
    if ((space_first && !add(" ")) || !add(ImTextCharToUtf8(buffer, c))) {
      if (room < 0) return {};
      line.resize(cut);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return line + std::string(kEllipsis);
    }
  }
  return line;
}

std::vector<FlowPiece> flow_text(std::span<const std::string_view> spans, float width, const MeasureText& measure) {
  Flow flow(width, measure);
  for (std::size_t i = 0; i < spans.size(); ++i) flow.add(i, spans[i]);
  return flow.take();
}

int line_count(std::span<const FlowPiece> pieces) { return pieces.empty() ? 0 : pieces.back().line + 1; }

}  // namespace launcher::gui
