// The patch-notes dialect: headings, paragraphs, bullet and numbered items,
// rules; inside them bold, italic, code, links and bare URLs.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "news/news.h"

namespace launcher::news {

namespace {

// Inclusive ranges of code points; the binary search below needs them in ascending order without
// overlap.
constexpr std::pair<char32_t, char32_t> LETTERS_DIGITS[] = {
#include "news/letters_digits.inc"
};

struct Char {
  char32_t cp;
  std::size_t len;  // bytes; an ill-formed byte is one character of its own
};

// Decodes the character at `i` (< s.size()). Ill-formed UTF-8 gives U+FFFD
// for one byte so that scanning always moves on.
Char decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms, and lead bytes above
  // 0xF4 would pass U+10FFFF. min is the smallest value that needs this length.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + len > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each continuation byte adds six bits: E2 80 A2 goes 0x2, 0x80, 0x2022, the bullet character.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates and values past the Unicode
  // range.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_letter_or_digit(char32_t c) {
  // Finds the first range starting after c; only the range just before it can contain c.
  auto it = std::upper_bound(std::begin(LETTERS_DIGITS), std::end(LETTERS_DIGITS), c,
                             [](char32_t v, const auto& range) { return v < range.first; });
  return it != std::begin(LETTERS_DIGITS) && c <= std::prev(it)->second;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Char c = decode(s, i);
    if (!is_space(c.cp)) break;
    i += c.len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward remembering where the trailing white space began; walking
  // backward through ill-formed bytes would need the same decoder anyway.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Char c = decode(s, i);
    i += c.len;
    if (!is_space(c.cp)) keep = i;
  }
  return s.substr(0, keep);
}

bool followed_by_space_or_end(std::string_view s, std::size_t i) { return i >= s.size() || is_space(decode(s, i).cp); }

bool is_escapable(char c) {
  constexpr std::string_view set = "\\`*_[]()#-+.!";
  return set.find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Finds the next occurrence of one character at or after a position that
// only moves forward. The answer of the last search still holds while it lies
// at or after the new position, so text full of "[" or "`" costs one pass
// instead of one pass per marker.
class NextOf {
 public:
  explicit NextOf(char c) : c_(c) {}
  std::size_t find(std::string_view s, std::size_t from) {
    // A "not found" answer also stays valid for later positions. The cache does not look at s, so
    // each instance must be used with one text only.
    if (!searched_ || from < from_ || (found_ != std::string_view::npos && found_ < from)) {
      found_ = s.find(c_, from);
      from_ = from;
      searched_ = true;
    }
    return found_;
  }

 private:
  char c_;
  bool searched_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = std::string_view::npos;
};

// Splits one block's text into styled runs in a single forward pass. step handles the marker or
// character at i and returns the next position, which is always further on. Plain characters
// gather in text_, and flush turns them into a run before a style flag changes, so they keep the
// style they were read under. A bold or italic marker left unclosed styles the text to the end.
// parse moves the runs out, so call it once per instance.
class InlineParser {
 public:
  explicit InlineParser(std::string_view text) : s_(text) {}

  std::vector<Run> parse() {
    std::size_t i = 0;
    while (i < s_.size()) i = step(i);
    flush();
    return std::move(runs_);
  }

 private:
  std::size_t step(std::size_t i) {
    const char c = s_[i];
    // Inside code only a backtick has meaning; backslashes, asterisks and links are kept as
    // written.
    if (code_) {
      if (c == '`') {
        flush();
        code_ = false;
        return i + 1;
      }
      return literal(i);
    }
    if (c == '\\' && i + 1 < s_.size() && is_escapable(s_[i + 1])) {
      text_ += s_[i + 1];
      return i + 2;
    }
    if (c == '`') {
      // Code opens only if a closing backtick lies ahead, so a lone one stays in the text.
      if (next_backtick_.find(s_, i + 1) == std::string_view::npos) return literal(i);
      flush();
      code_ = true;
      return i + 1;
    }
    if (c == '*') {
      // Tested before the single asterisk: in "***x***" the first two toggle bold and the third
      // toggles italic, and the closing three undo them in the same order.
      if (i + 1 < s_.size() && s_[i + 1] == '*') {
        flush();
        bold_ = !bold_;
        return i + 2;
      }
      // An asterisk before a space cannot open italic, which keeps "2 * 3" literal; one that
      // closes italic may be followed by anything.
      if (!italic_ && followed_by_space_or_end(s_, i + 1)) return literal(i);
      flush();
      italic_ = !italic_;
      return i + 1;
    }
    if (c == '[') {
      if (auto next = link(i)) return *next;
      return literal(i);
    }
    if (c == 'h') {
      if (auto next = bare_url(i)) return *next;
    }
    return literal(i);
  }

  std::size_t literal(std::size_t i) {
    const Char ch = decode(s_, i);
    text_.append(s_.substr(i, ch.len));
    return i + ch.len;
  }

  // "[text](target)" with an http(s) target; the position after it, or none.
  std::optional<std::size_t> link(std::size_t open) {
    const std::size_t close = next_bracket_.find(s_, open + 1);
    if (close == std::string_view::npos || close + 1 >= s_.size() || s_[close + 1] != '(') return std::nullopt;
    // The target ends at the first ")", so an address containing parentheses is cut there.
    const std::size_t end = next_paren_.find(s_, close + 2);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view target = trim(s_.substr(close + 2, end - close - 2));
    if (!target.starts_with("http://") && !target.starts_with("https://")) return std::nullopt;
    // The link text goes in raw: style markers and escapes inside it are not interpreted.
    emit_link(s_.substr(open + 1, close - open - 1), target);
    return end + 1;
  }

  // A URL written out in the text, not glued to a preceding letter or digit.
  std::optional<std::size_t> bare_url(std::size_t start) {
    const std::string_view rest = s_.substr(start);
    if (!rest.starts_with("http://") && !rest.starts_with("https://")) return std::nullopt;
    if (start > 0 && is_letter_or_digit(previous_char(start))) return std::nullopt;
    std::size_t end = start;
    while (end < s_.size()) {
      const Char ch = decode(s_, end);
      if (is_space(ch.cp) || ch.cp == '<' || ch.cp == '>') break;
      end += ch.len;
    }
    constexpr std::string_view trailing = ",.:;!?)";
    while (end > start && trailing.find(s_[end - 1]) != std::string_view::npos) --end;
    const std::string_view url = s_.substr(start, end - start);
    emit_link(url, url);
    return end;
  }

  char32_t previous_char(std::size_t i) const {
    // Backs up over continuation bytes, at most four bytes in all, the longest UTF-8 sequence. The
    // caller must pass i above 0.
    std::size_t k = i - 1;
    while (k > 0 && i - k < 4 && (static_cast<unsigned char>(s_[k]) & 0xC0) == 0x80) --k;
    const Char ch = decode(s_, k);
    // The decoded character must end exactly at i; otherwise the bytes before i are ill-formed and
    // U+FFFD stands in.
    return k + ch.len == i ? ch.cp : 0xFFFD;
  }

  void emit_link(std::string_view text, std::string_view target) {
    // Pushes out the text collected so far first, keeping the runs in reading order.
    flush();
    runs_.push_back(Run{std::string(text), bold_, italic_, code_, std::string(target)});
  }

  void flush() {
    // Avoids empty runs, for instance between the two toggles of "****".
    if (text_.empty()) return;
    runs_.push_back(Run{std::move(text_), bold_, italic_, code_, std::nullopt});
    // A moved-from string has no guaranteed content, so it is emptied explicitly before reuse.
    text_.clear();
  }

  std::string_view s_;
  NextOf next_backtick_{'`'};
  NextOf next_bracket_{']'};
  NextOf next_paren_{')'};
  bool bold_ = false;
  bool italic_ = false;
  bool code_ = false;
  std::string text_;
  std::vector<Run> runs_;
};

std::vector<Run> parse_runs(std::string_view text) { return InlineParser(text).parse(); }

// The list marker a line starts with (after its indent): the text after it,
// and the marker text for numbered items.
struct ItemStart {
  std::string_view rest;
  std::optional<std::string> marker;
};

std::optional<ItemStart> item_start(std::string_view line) {
  // The space is part of the marker, so "-5" is no item. Neither is a bare "-", since the line
  // arrives with its trailing space trimmed.
  for (std::string_view bullet : {"- ", "* ", "+ ", "\u2022 "}) {
    if (line.starts_with(bullet)) return ItemStart{line.substr(bullet.size()), std::nullopt};
  }
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  // Up to three digits count, so a line starting "2024. " stays text. The size test guards both
  // index reads, and "12) x" gets the marker "12.".
  if (digits >= 1 && digits <= 3 && line.size() >= digits + 2 && (line[digits] == '.' || line[digits] == ')') &&
      line[digits + 1] == ' ') {
    return ItemStart{line.substr(digits + 2), std::string(line.substr(0, digits)) + "."};
  }
  return std::nullopt;
}

bool is_rule(std::string_view line) {
  std::string compact;
  for (std::size_t i = 0; i < line.size();) {
    const Char ch = decode(line, i);
    if (!is_space(ch.cp)) compact.append(line.substr(i, ch.len));
    i += ch.len;
  }
  if (compact.size() < 3) return false;
  // The marks must all be the same: "* * *" compacts to "***" and is a rule, while "--*" is not.
  return compact.find_first_not_of('-') == std::string::npos || compact.find_first_not_of('*') == std::string::npos;
}

// Builds blocks from lines given in order. At most one paragraph or list item is open at a time,
// its lines joined in text_; headings and rules are complete at once and first close whatever is
// open. Inline markup is parsed only on closing, so a style may span joined lines. finish must
// come last, because it closes the final block and moves the result out.
class BlockParser {
 public:
  void line(std::string_view raw) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view line = trim_end(raw);
    if (line.empty()) return close();

    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    // Five or more hashes, or none followed by a space, as in "#tag", fall through and become
    // ordinary text.
    if (hashes >= 1 && hashes <= 4 && hashes < line.size() && line[hashes] == ' ') {
      close();
      // Closing hashes are dropped as well: "## Fixes ##" gives "Fixes".
      std::string_view title = trim_start(line.substr(hashes + 1));
      while (title.ends_with('#')) title.remove_suffix(1);
      title = trim_end(title);
      blocks_.push_back(Block{BlockKind::heading, static_cast<int>(hashes), 0, std::nullopt, parse_runs(title)});
      return;
    }
    // Has to come before the item test, which would take "* * *" for a bullet.
    if (is_rule(line)) {
      close();
      blocks_.push_back(Block{BlockKind::rule, 0, 0, std::nullopt, {}});
      return;
    }
    const std::string_view body = trim_start(line);
    if (auto item = item_start(body)) {
      close();
      // Two bytes of leading white space make one level, capped at 3: five spaces give 2, eight
      // give 3.
      const std::size_t indent_bytes = line.size() - body.size();
      open_ = Block{BlockKind::list_item,
                    0,
                    static_cast<int>(std::min<std::size_t>(indent_bytes / 2, 3)),
                    std::move(item->marker),
                    {}};
      text_ = std::string(trim_start(item->rest));
      return;
    }
    if (open_) {
      // Lazy continuation: a plain line extends the open paragraph or item.
      text_ += ' ';
      text_ += body;
      return;
    }
    open_ = Block{BlockKind::paragraph, 0, 0, std::nullopt, {}};
    text_ = std::string(body);
  }

  std::vector<Block> finish() {
    close();
    return std::move(blocks_);
  }

 private:
  void close() {
    // Nothing is open after a heading, a rule or a blank line, so repeated calls add no blocks.
    if (!open_) return;
    open_->runs = parse_runs(text_);
    blocks_.push_back(std::move(*open_));
    open_.reset();
    text_.clear();
  }

  std::vector<Block> blocks_;
  std::optional<Block> open_;
  std::string text_;
};

}  // namespace

std::vector<Block> parse_patch_notes(std::string_view markdown) {
  BlockParser parser;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = markdown.find('\n', start);
    // The piece after the last line feed is passed on too; if empty, it acts as a blank line and
    // adds no block of its own.
    parser.line(markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parser.finish();
}

}  // namespace launcher::news
