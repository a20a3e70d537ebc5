// The patch-notes card's words and parse cache, and where the notes' pieces
// go: release dates, the release line kept to one line, parsing once per published record,
// and the layout of headings, paragraphs, list items and rules measured with
// a fixed-width stand-in for the fonts.
#include "gui/news_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "gui/notes_layout.h"
#include "gui/text_flow.h"
#include "gui/theme/code_points.h"

namespace launcher::gui {
namespace {

TEST(NewsView, ReleaseDates) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-10-15", "15 October 2026"},
      {"2026-10-05", "5 October 2026"},
      {"2026-01-01", "1 January 2026"},
      {"2026-12-31", "31 December 2026"},
      {"2026-02-31", "31 February 2026"},  // the day is not checked against the month
      {"2026-+3-+07", "7 March 2026"},     // a leading "+" is accepted
      {"26-1-0", "0 January 26"},          // the year as written
      {"2026-13-01", "2026-13-01"},
      {"2026-00-01", "2026-00-01"},
      {"2026-10", "2026-10"},
      {"2026-10-15-1", "2026-10-15-1"},
      {"15 October", "15 October"},
      {"2026-1O-15", "2026-1O-15"},
      {"2026-10-", "2026-10-"},
      {"2026--15", "2026--15"},
      {"2026-10-99999999999", "2026-10-99999999999"},  // no day number
      {"2026-10- 5", "2026-10- 5"},
      {"", ""},
  };
  for (const auto& [date, shown] : cases) EXPECT_EQ(format_release_date(date), shown) << date;
}

TEST(NewsView, ReleaseLine) {
  news::News both{1, "0.13.0", "2026-10-18", ""};
  EXPECT_EQ(release_line(both), "0.13.0  ·  18 October 2026");
  EXPECT_EQ(release_line(news::News{1, "0.13.0", std::nullopt, ""}), "0.13.0");
  EXPECT_EQ(release_line(news::News{1, std::nullopt, "2026-10-18", ""}), "18 October 2026");
  EXPECT_EQ(release_line(news::News{1, std::nullopt, "soon", ""}), "soon");
  EXPECT_EQ(release_line(news::News{1, std::nullopt, std::nullopt, ""}), "");
}

TEST(NewsView, ServerWordsKeepToOneLine) {
  // Every character 10 wide, "…" too.
  const auto measure = [](std::string_view text) {
    float width = 0;
    for_each_code_point(text, [&](unsigned int) { width += 10; });
    return width;
  };
  struct Case {
    std::string text;
    float width;
    std::string shown;
  };
  const Case cases[] = {
      {"0.13.0", 60, "0.13.0"},             // exactly fits
      {"0.13.0", 59, "0.13…"},              // cut, the "…" within the width
      {"0.13\\n.0", 1000, "0.13\\n.0"},     // a backslash and an n are words
      {"0.13\n\n.0\r\n", 1000, "0.13 .0"},  // breaks are one space, none at the end
      {"a\tb\x01\x7f"
       "c\u0085d\u2028e",
       1000, "a bc d e"},                                  // other controls are gone
      {"\u00ab\u0080\u009f\u00bb", 1000, "\u00ab\u00bb"},  // C1 controls too
      {"abc defgh", 50, "abc…"},                           // no space before the "…"
      {"żółw", 30, "żó…"},                                 // cut between characters, not bytes
      {"abc", 9, ""},                                      // not even the "…" fits
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_line(c.text, c.width, measure), c.shown) << c.text;
  // A long text is measured only as far as the width reaches.
  int measured = 0;
  const std::string long_text(200'000, 'x');
  EXPECT_EQ(fit_line(long_text, 100,
                     [&](std::string_view text) {
                       ++measured;
                       return measure(text);
                     }),
            "xxxxxxxxx…");
  EXPECT_LT(measured, 20);
}

TEST(NewsView, NotesAreParsedOncePerPublishedRecord) {
  NotesCache cache;
  auto first = std::make_shared<const news::News>(news::News{1, "1.0", std::nullopt, "# One\n\ntext"});
  ASSERT_EQ(cache.blocks(first).size(), 2u);
  for (int frame = 0; frame < 5; ++frame) cache.blocks(first);
  EXPECT_EQ(cache.parse_count(), 1u);
  // Another snapshot's copy of the same pointer is the same record.
  std::shared_ptr<const news::News> copy = first;
  EXPECT_EQ(cache.blocks(copy).size(), 2u);
  EXPECT_EQ(cache.parse_count(), 1u);

  // A new record is parsed even when its text is the same, and a changed
  // one shows its own blocks.
  auto same_text = std::make_shared<const news::News>(*first);
  cache.blocks(same_text);
  EXPECT_EQ(cache.parse_count(), 2u);
  auto changed = std::make_shared<const news::News>(news::News{1, "1.1", std::nullopt, "only"});
  ASSERT_EQ(cache.blocks(changed).size(), 1u);
  EXPECT_EQ(cache.blocks(changed)[0].runs[0].text, "only");
  EXPECT_EQ(cache.parse_count(), 3u);
  EXPECT_TRUE(cache.blocks(nullptr).empty());
}

// Every character 10 wide whatever the face, lines 1.25 × the size.
NotesMetrics fixed_metrics() {
  return {[](Family, float, std::string_view text) { return 10.0f * static_cast<float>(text.size()); },
          [](Family, float size) { return size * 1.25f; }};
}

std::vector<const NotesPiece*> pieces_of(const NotesLayout& layout, int block) {
  std::vector<const NotesPiece*> out;
  for (const NotesPiece& p : layout.pieces) {
    if (p.block == block) out.push_back(&p);
  }
  return out;
}

TEST(NotesLayout, BlocksStackWithTheirSpacing) {
  const auto blocks = news::parse_patch_notes("# Title\n\nSome words\n\n---\n\n### Small\n\n- item");
  ASSERT_EQ(blocks.size(), 5u);
  const float gap = 8;
  const NotesLayout layout = layout_notes(blocks, 400, gap, fixed_metrics());
  // The first block starts at the top even as a heading: serif 25, lines 31.25.
  const auto title = pieces_of(layout, 0);
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0]->text, "Title");
  EXPECT_EQ(title[0]->family, Family::serif);
  EXPECT_EQ(title[0]->size, 25);
  EXPECT_EQ(title[0]->color, CREAM);
  EXPECT_FLOAT_EQ(title[0]->box.Min.y, 0);
  // Then the heading's 2, the gap, and a paragraph line of 23 with its text centred.
  const float paragraph_top = 31.25f + 2 + gap;
  const auto words = pieces_of(layout, 1);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_FLOAT_EQ(words[0]->box.Min.y, paragraph_top + (23 - 20) * 0.5f);
  EXPECT_EQ(words[0]->color, PARCHMENT);
  // The rule: 4 after the paragraph, the gap, 6 before it, across the whole width.
  const float rule_top = paragraph_top + 23 + 4 + gap + 6;
  const auto rule = pieces_of(layout, 2);
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_EQ(rule[0]->kind, NotesPiece::Kind::rule);
  EXPECT_FLOAT_EQ(rule[0]->box.Min.y, rule_top);
  EXPECT_FLOAT_EQ(rule[0]->box.GetWidth(), 400);
  EXPECT_EQ(rule[0]->color, BORDER);
  // A level-3 heading: 6 above it, bold 15.5 in gold.
  const float small_top = rule_top + 1 + 6 + gap + 6;
  const auto small = pieces_of(layout, 3);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_FLOAT_EQ(small[0]->box.Min.y, small_top);
  EXPECT_EQ(small[0]->family, Family::bold);
  EXPECT_EQ(small[0]->size, 15.5f);
  EXPECT_EQ(small[0]->color, GOLD);
  // The list item closes the notes: its row, then 1.
  const float item_top = small_top + 15.5f * 1.25f + 2 + gap;
  EXPECT_FLOAT_EQ(layout.height, item_top + 23 + 1);
}

TEST(NotesLayout, HeadingsDropTheirRunStyles) {
  const auto blocks = news::parse_patch_notes("## Hello **bold** `code` world");
  const NotesLayout layout = layout_notes(blocks, 1000, 8, fixed_metrics());
  ASSERT_FALSE(layout.pieces.empty());
  std::string text;
  for (const NotesPiece& p : layout.pieces) {
    EXPECT_EQ(p.family, Family::serif);
    EXPECT_EQ(p.size, 21);
    EXPECT_EQ(p.color, CREAM);
    text += p.text;
  }
  EXPECT_EQ(text, "Hello bold code world");
}

TEST(NotesLayout, RunsFlowInStyleAndWrap) {
  // 10 per character in a width of 120; words break only at white space.
  const auto blocks = news::parse_patch_notes("plain **bold** `code` *it **both*** https://a.example/x.");
  ASSERT_EQ(blocks.size(), 1u);
  const NotesLayout layout = layout_notes(blocks, 120, 8, fixed_metrics());
  struct Expected {
    std::string text;
    Family family;
    Color color;
    float x;
    int line;
    bool link;
  };
  const Expected expected[] = {
      {"plain ", Family::proportional, PARCHMENT, 0, 0, false},
      {"bold", Family::bold, CREAM, 60, 0, false},
      {" ", Family::proportional, PARCHMENT, 100, 0, false},
      {"code", Family::bold, CODE_COLOR, 0, 1, false},
      {" ", Family::proportional, PARCHMENT, 40, 1, false},
      {"it ", Family::proportional_italic, PARCHMENT, 50, 1, false},
      {"both", Family::bold_italic, CREAM, 80, 1, false},  // exactly to the edge
      {" ", Family::proportional, PARCHMENT, 120, 1, false},
      // The address is wider than a line: cut between characters; its full
      // stop stays with it, never starting a line of its own.
      {"https://a.ex", Family::proportional, GOLD, 0, 2, true},
      {"ample/x", Family::proportional, GOLD, 0, 3, true},
      {".", Family::proportional, PARCHMENT, 70, 3, false},
  };
  ASSERT_EQ(layout.pieces.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const NotesPiece& p = layout.pieces[i];
    const Expected& e = expected[i];
    EXPECT_EQ(p.text, e.text);
    EXPECT_EQ(p.family, e.family);
    EXPECT_EQ(p.color, e.color);
    EXPECT_FLOAT_EQ(p.box.Min.x, e.x);
    // Lines 23 high, 2 apart, the text centred on its line.
    EXPECT_FLOAT_EQ(p.box.Min.y, static_cast<float>(e.line) * 25 + (23 - 20) * 0.5f);
    EXPECT_EQ(p.link != nullptr, e.link);
    if (p.link) {
      EXPECT_EQ(*p.link, "https://a.example/x");
    }
  }
  EXPECT_FLOAT_EQ(layout.height, 4 * 23 + 3 * 2 + 4);
}

TEST(NotesLayout, ListMarkersByIndentAndNumber) {
  const auto blocks = news::parse_patch_notes("- top\n  - one in\n    - two in\n1. first\n12) twelfth");
  ASSERT_EQ(blocks.size(), 5u);
  const NotesLayout layout = layout_notes(blocks, 400, 8, fixed_metrics());
  // Bullets: a diamond 4 from the marker box's left, 1 below its middle;
  // gold and larger at the top level, muted and smaller when nested.
  const float rows[] = {0, 23 + 1 + 8, 2 * (23 + 1 + 8)};
  const float indents[] = {0, 18, 36};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto parts = pieces_of(layout, i);
    ASSERT_EQ(parts.size(), 2u);
    const NotesPiece& diamond = *parts[0];
    EXPECT_EQ(diamond.kind, NotesPiece::Kind::diamond);
    EXPECT_FLOAT_EQ(diamond.box.GetCenter().x, indents[i] + 4);
    EXPECT_FLOAT_EQ(diamond.box.GetCenter().y, rows[i] + 11.5f + 1);
    EXPECT_FLOAT_EQ(diamond.half_diagonal, i == 0 ? 3.2f : 2.6f);
    EXPECT_EQ(diamond.color, i == 0 ? GOLD : MUTED);
    // The words start after the 18-wide marker box.
    EXPECT_FLOAT_EQ(parts[1]->box.Min.x, indents[i] + 18);
  }
  // Numbered: the marker's text in bold gold; "12." is wider than the box,
  // so the whole list's box grows to keep one text edge clear of it.
  const auto first = pieces_of(layout, 3), twelfth = pieces_of(layout, 4);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(twelfth.size(), 2u);
  EXPECT_EQ(first[0]->text, "1.");
  EXPECT_EQ(twelfth[0]->text, "12.");
  EXPECT_EQ(first[0]->family, Family::bold);
  EXPECT_EQ(first[0]->size, 15);
  EXPECT_EQ(first[0]->color, GOLD);
  EXPECT_FLOAT_EQ(first[0]->box.Min.x, 0);
  EXPECT_FLOAT_EQ(first[1]->box.Min.x, 34);  // "12." is 30, and 4 to spare
  EXPECT_FLOAT_EQ(twelfth[1]->box.Min.x, 34);
}

// The fixed metrics, counting how often and how much text is measured.
struct CountedMetrics {
  int calls = 0;
  std::size_t bytes = 0;
  NotesMetrics metrics() {
    const NotesMetrics fixed = fixed_metrics();
    return {[this, fixed](Family family, float size, std::string_view text) {
              ++calls;
              bytes += text.size();
              return fixed.width(family, size, text);
            },
            fixed.line_height};
  }
};

TEST(NotesLayout, LaidOutOncePerRecordWidthAndAtlas) {
  NotesCache cache;
  CountedMetrics counted;
  const NotesMetrics metrics = counted.metrics();
  auto news = std::make_shared<const news::News>(news::News{1, "1.0", std::nullopt, "# One\n\n- two three\n- four"});
  const NotesLayout* first = &cache.layout(news, 300, 8, 1, metrics);
  EXPECT_EQ(first->pieces.size(), 5u);
  const float wide = first->height;
  const int measured = counted.calls;
  EXPECT_GT(measured, 0);
  // Frame after frame: nothing measured again.
  for (int frame = 0; frame < 10; ++frame) EXPECT_EQ(&cache.layout(news, 300, 8, 1, metrics), first);
  EXPECT_EQ(counted.calls, measured);
  EXPECT_EQ(cache.layout_count(), 1u);
  // Another width, another atlas, another record: laid out anew, each once.
  EXPECT_GT(cache.layout(news, 60, 8, 1, metrics).height, wide);
  cache.layout(news, 60, 8, 1, metrics);
  EXPECT_EQ(cache.layout_count(), 2u);
  cache.layout(news, 60, 8, 2, metrics);
  EXPECT_EQ(cache.layout_count(), 3u);
  auto next = std::make_shared<const news::News>(news::News{1, "1.1", std::nullopt, "only"});
  ASSERT_EQ(cache.layout(next, 60, 8, 2, metrics).pieces.size(), 1u);
  EXPECT_EQ(cache.layout(next, 60, 8, 2, metrics).pieces[0].text, "only");
  EXPECT_EQ(cache.layout_count(), 4u);
  EXPECT_EQ(cache.parse_count(), 2u);
}

TEST(NotesLayout, AWordOfAnyLengthCostsItsLength) {
  // A word of 20 000 characters in lines of 40: each character measured a
  // few times at most, not once more for every longer start of its line.
  const std::string word(20'000, 'a');
  const auto blocks = news::parse_patch_notes(word);
  CountedMetrics counted;
  const NotesLayout layout = layout_notes(blocks, 400, 8, counted.metrics());
  ASSERT_EQ(layout.pieces.size(), 500u);
  EXPECT_EQ(layout.pieces.back().text, std::string(40, 'a'));
  EXPECT_FLOAT_EQ(layout.pieces.back().box.Min.y, 499 * 25 + 1.5f);
  EXPECT_LT(counted.bytes, 4u * word.size());
}

TEST(NotesLayout, ABandFindsThePiecesThatReachIntoIt) {
  std::string markdown = "# Heading over two lines\n\n";
  for (int i = 0; i < 40; ++i) {
    markdown += i % 3 == 0   ? "- an item with a long text to wrap\n"
                : i % 3 == 1 ? "12. numbered\n"
                             : "\n---\n\nwords and *words* to wrap\n\n";
  }
  const auto blocks = news::parse_patch_notes(markdown);
  const NotesLayout layout = layout_notes(blocks, 120, 8, fixed_metrics());
  ASSERT_GT(layout.height, 1000);
  for (float top = -30; top < layout.height + 30; top += 7.3f) {
    for (float height : {0.0f, 5.0f, 40.0f, 300.0f}) {
      SCOPED_TRACE(testing::Message() << top << " + " << height);
      const std::span<const NotesPiece> found = layout.between(top, top + height);
      // Every piece that reaches into the band is among those found.
      for (std::size_t i = 0; i < layout.pieces.size(); ++i) {
        const ImRect& box = layout.pieces[i].box;
        if (box.Max.y < top || box.Min.y > top + height) continue;
        EXPECT_TRUE(&layout.pieces[i] >= found.data() && &layout.pieces[i] < found.data() + found.size()) << i;
      }
      // And hardly any more: at most a line's worth on either side.
      std::size_t outside = 0;
      for (const NotesPiece& p : found) outside += p.box.Max.y < top || p.box.Min.y > top + height;
      EXPECT_LE(outside, 4u);
    }
  }
}

}  // namespace
}  // namespace launcher::gui
