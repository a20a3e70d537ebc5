// The patch-notes card drawn under Xvfb with the notes of a news.json, as a
// server could publish them: the release line keeps to the room its header
// leaves, whatever the server's version and date say, and notes as heavy as
// the size limit allows are laid out once rather than every frame.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json_write.h"
#include "gui/screenshot_support.h"
#include "support/temp_dir.h"

namespace launcher::gui {
namespace {

using test::near;
using test::screenshot;
using test::Shot;

// A news.json with the given version and date (none when empty) and notes.
std::string write_news(const std::filesystem::path& path, const std::string& version, const std::string& date,
                       const std::string& markdown = "# Notes\n\nA few words.") {
  std::string document = R"({"schema": 1, "markdown": )";
  json::append_string(document, markdown);
  if (!version.empty()) {
    document += R"(, "version": )";
    json::append_string(document, version);
  }
  if (!date.empty()) {
    document += R"(, "date": )";
    json::append_string(document, date);
  }
  document += "}";
  std::ofstream(path, std::ios::binary) << document;
  return path.string();
}

Shot card_shot(const std::string& news_file, int frames = 3) {
  return screenshot({"app", "--state", "play", "--frames", std::to_string(frames), "--news-file", news_file});
}

TEST(NewsCard, TheReleaseLineKeepsToTheHeadersFreeRoom) {
  launcher::test::TempDir dir;
  // Without a version or date the header shows the caption alone.
  const Shot bare = card_shot(write_news(dir / "bare.json", "", ""));
  EXPECT_EQ(bare.value("text.release_line"), "");
  const ImRect card = bare.rect("card");
  // The caption's gold letters end where the release line's room begins.
  const ImRect header({card.Min.x + 1, card.Min.y + 1}, {card.Max.x - 1, card.Min.y + 49});
  float caption_end = 0;
  for (float y = header.Min.y; y < header.Max.y; ++y) {
    for (float x = header.Min.x; x < header.Max.x; ++x) {
      if (near(bare.pixel(x, y), GOLD, 40)) caption_end = std::max(caption_end, x + 1);
    }
  }
  ASSERT_GT(caption_end, card.Min.x + 26) << "no caption";
  // One line of 14-point text, its top at 21 under the card's top, ending 26 from its right edge.
  const ImRect room({caption_end + 1, card.Min.y + 19}, {card.Max.x - 26, card.Min.y + 42});

  const std::string long_version = fmt::format("{}", fmt::join(std::vector<std::string>(60, "0.13.0-rc"), "."));
  struct Case {
    const char* name;
    std::string version;
    std::string date;
    std::string shown;  // the whole line, or its start before "…"
    bool cut;
  };
  const Case cases[] = {
      {"breaks", "0.13.0\nbeta\r\n\tbuild\x01", "2026-10-18", "0.13.0 beta build  ·  18 October 2026", false},
      {"long version", long_version, "2026-10-18", "0.13.0-rc.0.13.0-rc.", true},
      {"long date", "", "Released on the eve of the\nsiege of the Hollow Keep, " + std::string(2000, 'x'),
       "Released on the eve of the siege", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shot shot = card_shot(write_news(dir / "news.json", c.version, c.date));
    const std::string line = shot.value("text.release_line");
    if (c.cut) {
      EXPECT_TRUE(line.starts_with(c.shown)) << line;
      EXPECT_TRUE(line.ends_with("…")) << line;
    } else {
      EXPECT_EQ(line, c.shown);
    }
    for (char ch : line) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << line;
    EXPECT_EQ(line.find('?'), std::string::npos) << line;
    // The line is drawn in its room, and nothing else changed anywhere: not
    // the caption, not the rest of the card, not the window around it.
    bool drawn = false;
    int changed = 0;
    for (int y = 0; y < shot.image.height; ++y) {
      for (int x = 0; x < shot.image.width; ++x) {
        const ImVec2 p(x + 0.5f, y + 0.5f);
        if (room.Contains(p)) {
          drawn |= near(shot.pixel(x, y), MUTED, 24);
        } else if (!near(shot.pixel(x, y), bare.pixel(x, y), 2) && changed++ < 5) {
          ADD_FAILURE() << "drawn over at " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(drawn) << "no release line";
  }
}

TEST(NewsCard, HeavyNotesAreLaidOutOnceNotEveryFrame) {
  // 52 000 list items, as many as fit in the largest news.json.
  launcher::test::TempDir dir;
  std::string markdown;
  for (int i = 0; i < 52'000; ++i) markdown += "- x\n";
  const Shot shot = card_shot(write_news(dir / "news.json", "0.13.0", "2026-10-18", markdown), 30);
  const std::vector<std::string> layouts = shot.per_frame("notes_layouts");
  ASSERT_EQ(layouts.size(), 30u);
  // Once, and again when the scroll bar takes its room from the notes' width.
  EXPECT_LE(std::stoi(layouts.back()), 2);
  EXPECT_EQ(layouts[5], layouts.back());
  // The first items are on screen, each with its gold diamond.
  const ImRect card = shot.rect("card");
  int diamonds = 0;
  for (float y = card.Min.y + 64; y < card.Min.y + 164; ++y) {
    diamonds += test::near(shot.pixel(card.Min.x + 30, y), GOLD, 40);
  }
  EXPECT_GE(diamonds, 4);
}

TEST(NewsCard, NoLineIsSlicedAtTheNotesLowerEdge) {
  // Lines of tall and deep letters, more than any window shows, against a
  // single short line: wherever the area's edge cuts a line, what is left of
  // it in the last rows has faded into the card.
  launcher::test::TempDir dir;
  std::string markdown;
  for (int i = 0; i < 60; ++i) markdown += fmt::format("Realm {} keeps its gates, banners and fjords high.\n\n", i);
  const std::string tall = write_news(dir / "tall.json", "0.13.0", "2026-10-18", markdown);
  const std::string bare = write_news(dir / "bare.json", "0.13.0", "2026-10-18", "Realm.");
  for (const char* size : {"960x600", "1100x680", "1280x800"}) {
    SCOPED_TRACE(size);
    auto shot_of = [&](const std::string& file) {
      return screenshot({"app", "--state", "play", "--frames", "3", "--size", size, "--news-file", file});
    };
    const Shot cut = shot_of(tall);
    const Shot ground = shot_of(bare);
    const ImRect area = cut.rect("target.notes");
    int brightest = 0;  // the most a pixel of the last rows stands out from the card
    for (float y = area.Max.y - 3; y < area.Max.y; ++y) {
      // Short of the scroll bar at the right.
      for (float x = area.Min.x; x < area.Max.x - 24; ++x) {
        const Color a = cut.pixel(x, y), b = ground.pixel(x, y);
        brightest = std::max({brightest, a.r - b.r, a.g - b.g, a.b - b.b});
      }
    }
    EXPECT_LT(brightest, 40);
  }
}

}  // namespace
}  // namespace launcher::gui
