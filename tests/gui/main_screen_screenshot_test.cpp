// The main screen drawn under Xvfb on fixed engine states at the window's
// size limits: where its regions sit, what the status block, realm pill,
// notice and notes card show, and what a click on each link does. Checks
// single pixels and reported positions, never whole pictures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "core/build_config.h"
#include "gui/launcher_app.h"
#include "gui/screenshot_support.h"

namespace launcher::gui {
namespace {

using test::near;
using test::screenshot;
using test::Shot;

// Whether any pixel of `area` is within `tolerance` of `color`: text is
// anti-aliased, but its strokes' middles carry the colour itself.
// In the last frame, or in frame `frame` when given (it must have been asked for).
bool any_pixel_near(const Shot& shot, const ImRect& area, Color color, int tolerance = 12,
                    std::optional<int> frame = std::nullopt) {
  for (float y = area.Min.y; y < area.Max.y; ++y) {
    for (float x = area.Min.x; x < area.Max.x; ++x) {
      if (near(frame ? shot.pixel_at(*frame, x, y) : shot.pixel(x, y), color, tolerance)) return true;
    }
  }
  return false;
}

// The values of "KEY.N" lines in frame order.
std::vector<std::string> per_frame(const Shot& shot, const std::string& key) {
  std::vector<std::pair<int, std::string>> found;
  for (const auto& [k, v] : shot.report) {
    if (k.starts_with(key + ".") && k.size() > key.size() + 1 && std::isdigit(k[key.size() + 1])) {
      found.emplace_back(std::stoi(k.substr(key.size() + 1)), v);
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> values;
  for (auto& [frame, value] : found) values.push_back(value);
  return values;
}

std::string size_text(ImVec2 size) { return fmt::format("{}x{}", size.x, size.y); }

TEST(MainScreen, RegionsAtTheOpeningSizeAndBothLimits) {
  struct Case {
    ImVec2 size;
    const char* main_button;
    const char* card;
    bool compact;
  };
  const Case cases[] = {
      {{960, 600}, "636,508,916,574", "516,94,916,456", true},
      {{1100, 680}, "776,588,1056,654", "616,94,1056,536", false},
      {{1600, 1000}, "1276,908,1556,974", "1016,94,1556,856", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(size_text(c.size));
    Shot shot = screenshot({"app", "--state", "play", "--frames", "3", "--size", size_text(c.size)});
    ASSERT_EQ(shot.value("framebuffer"), size_text(c.size));
    const float yb = c.size.y - ACTION_BAR_HEIGHT;
    // The main button, 280 × 66 at the right margin, centred in the bar, gold.
    EXPECT_EQ(shot.value("main_button"), c.main_button);
    const ImRect button = shot.rect("main_button");
    EXPECT_NEAR_COLOR(shot.pixel(button.Min.x + 4, button.GetCenter().y), GOLD, 3);
    EXPECT_NEAR_COLOR(shot.pixel(button.Max.x - 4, button.GetCenter().y), GOLD, 3);
    // The bar's top edge: a border line across the width, the bronze accent
    // from 44 to 108 over it, and the picture above.
    EXPECT_EQ(shot.value("action_bar"), fmt::format("0,{},{},{}", yb, c.size.x, c.size.y));
    EXPECT_NEAR_COLOR(shot.pixel(c.size.x * 0.5f, yb), BORDER, 3);
    EXPECT_NEAR_COLOR(shot.pixel(c.size.x - 2, yb), BORDER, 3);
    EXPECT_NEAR_COLOR(shot.pixel(70, yb + 1), BRONZE, 3);
    EXPECT_NEAR_COLOR(shot.pixel(44, yb), BRONZE, 3);
    EXPECT_NEAR_COLOR(shot.pixel(107, yb + 1), BRONZE, 3);
    EXPECT_NEAR_COLOR(shot.pixel(120, yb + 1), BORDER, 40);  // the bar's ground, not bronze
    EXPECT_FALSE(near(shot.pixel(c.size.x * 0.5f, yb - 1), BORDER, 1));
    // The card: 0.4 of the width clamped to 400..540, at the right margin,
    // outlined, dark inside; the hero column ends 48 before it.
    EXPECT_EQ(shot.value("card"), c.card);
    const ImRect card = shot.rect("card");
    EXPECT_NEAR_COLOR(shot.pixel(card.Min.x, card.GetCenter().y), BORDER, 4);
    EXPECT_NEAR_COLOR(shot.pixel(card.Max.x - 1, card.GetCenter().y), BORDER, 4);
    const Color inside = shot.pixel(card.Min.x + 4, card.Max.y - 60);
    EXPECT_LT(std::max({inside.r, inside.g, inside.b}), 50) << "the card is dark over the picture";
    EXPECT_FLOAT_EQ(shot.rect("hero").Max.x, card.Min.x - 48);
    // Compact below a 360-high hero column: a smaller title and less room above the pill.
    EXPECT_EQ(shot.value("compact"), c.compact ? "1" : "0");
    const float title = shot.rect("target.hero_title").GetHeight();
    EXPECT_NEAR(title, 2 * 1.08f * (c.compact ? 46 : 58), 0.01);
    const float above_pill = shot.rect("target.realm_pill").Min.y - shot.rect("target.hero_description").Max.y;
    EXPECT_NEAR(above_pill, ITEM_SPACING.y + (c.compact ? 14 : 24), 0.01);
    // Nothing of the hero column runs into the action bar or the card.
    EXPECT_LT(shot.rect("target.realm_pill").Max.y, yb);
    EXPECT_LE(shot.rect("target.hero_description").Max.x, card.Min.x - 48);
    // The top bar from the right: the gear at the margin, then the four links 26 apart.
    const ImRect gear = shot.rect("target.gear");
    EXPECT_FLOAT_EQ(gear.Max.x, c.size.x - 44);
    EXPECT_FLOAT_EQ(gear.GetWidth(), 38);
    float right = gear.Min.x - 26;
    for (const char* link : {"Discord", "Guide", "Updates", "Website"}) {
      const ImRect r = shot.rect(std::string("target.") + link);
      EXPECT_NEAR(r.Max.x, right, 0.01) << link;
      EXPECT_NEAR(r.GetCenter().y, gear.GetCenter().y, 0.01) << link;
      right = r.Min.x - 26;
    }
  }
}

TEST(MainScreen, DownloadingShowsItsProgress) {
  Shot shot = screenshot({"app", "--state", "downloading", "--frames", "3"});
  EXPECT_EQ(shot.value("status.title"), "Downloading DunMarrow 0.13.0");
  EXPECT_EQ(shot.value("status.percent"), "52%");
  EXPECT_EQ(shot.value("status.detail"), "58.0 MB of 112.0 MB  ·  4.3 MB/s  ·  13 s left");
  EXPECT_EQ(shot.value("status.actions"), "Cancel");
  EXPECT_EQ(shot.value("action"), "busy Downloading…");
  const ImRect block = shot.rect("status_block");
  EXPECT_EQ(shot.value("status_block"), "44,584,736,666");
  // The title in gold at the block's top left, the percent in cream at its right.
  EXPECT_TRUE(any_pixel_near(shot, ImRect(block.Min, {block.Min.x + 200, block.Min.y + 16}), GOLD));
  EXPECT_TRUE(any_pixel_near(shot, ImRect({block.Max.x - 40, block.Min.y}, {block.Max.x, block.Min.y + 18}), CREAM));
  // The bar 27 below the top, 12 high, filled bronze to gold for 52 % of its inside.
  const float bar_y = block.Min.y + 27 + 6;
  const float inner = block.GetWidth() - 4;
  const float fill_end = block.Min.x + 2 + inner * 60'817'408.0f / 117'440'512.0f;
  const Color start = shot.pixel(block.Min.x + 3, bar_y), end = shot.pixel(fill_end - 2, bar_y);
  EXPECT_NEAR(start.r, BRONZE.r, 8);
  EXPECT_GT(end.r, start.r) << "the fill runs from bronze to gold";
  EXPECT_NEAR_COLOR(shot.pixel(fill_end + 3, bar_y), INK, 3);
  EXPECT_NEAR_COLOR(shot.pixel(block.Max.x - 4, bar_y), INK, 3);
  // The link sits on the detail row, under the bar, inside the block.
  const ImRect cancel = shot.rect("target.Cancel");
  EXPECT_GT(cancel.Min.y, bar_y + 6);
  EXPECT_LE(cancel.Max.y, block.Max.y);
  EXPECT_GT(cancel.Min.x, block.Min.x + 100);
  EXPECT_TRUE(any_pixel_near(shot, cancel, GOLD));
}

TEST(MainScreen, AnUnknownTotalConnectsWithoutAPercent) {
  Shot shot = screenshot({"app", "--state", "connecting", "--frames", "3"});
  EXPECT_EQ(shot.value("status.detail"), "Connecting…");
  EXPECT_EQ(shot.value("status.percent"), "");
  EXPECT_EQ(shot.value("status.line"), "progress indeterminate");
}

TEST(MainScreen, AnErrorKeepsItsLinksInTheSmallestWindow) {
  // The explanation wraps at 960 wide; its links stay inside the window.
  Shot shot = screenshot(
      {"app", "--state", "error", "--size", "960x600", "--frames", "16", "--clicks", "Open log@;Try again@;Details@"},
      {2});
  EXPECT_EQ(shot.value("status.title"), "Couldn't update to DunMarrow 0.13.0");
  EXPECT_EQ(shot.value("status.color"), "232,128,102");
  EXPECT_EQ(shot.value("status.actions"), "Details|Open log|Try again");
  EXPECT_EQ(shot.value("action"), "update ");
  const ImRect block = shot.rect("status_block");
  // (Before the clicks: "Details" dims the screen under its dialog.)
  EXPECT_TRUE(
      any_pixel_near(shot, ImRect({block.Min.x, 482}, {block.Min.x + 250, block.Min.y + 20}), WARNING, 12, 2));
  for (const char* link : {"Details", "Open log", "Try again"}) {
    const ImRect r = shot.rect(std::string("target.") + link);
    EXPECT_GE(r.Min.x, block.Min.x) << link;
    EXPECT_LE(r.Max.x, block.Max.x) << link;
    EXPECT_LE(r.Max.y, 600) << link;
    EXPECT_GT(r.Min.y, 482) << link;
  }
  // Without a live engine the log opens and "Details" opens the window's own
  // dialog; "Try again" changes nothing.
  EXPECT_EQ(per_frame(shot, "clicked"), (std::vector<std::string>{"Open log", "Try again", "Details"}));
  EXPECT_EQ(per_frame(shot, "opened"), std::vector<std::string>{"/nonexistent/.local/share/dunmarrow/launcher.log"});
  EXPECT_TRUE(per_frame(shot, "sent").empty());
  EXPECT_FALSE(per_frame(shot, "details").empty());
  EXPECT_EQ(shot.value("modal"), "details");
}

TEST(MainScreen, OfflineShowsTheUnreachableRealm) {
  Shot shot = screenshot({"app", "--state", "offline", "--size", "1600x1000", "--frames", "3"});
  EXPECT_EQ(shot.value("status.title"), "Offline");
  EXPECT_EQ(shot.value("status.line"), "text Can't check for updates. You can still play DunMarrow 0.13.0.");
  EXPECT_EQ(shot.value("status.detail"), "Can't reach dunmarrow.example. Check your internet connection.");
  EXPECT_EQ(shot.value("status.actions"), "Check again");
  EXPECT_EQ(shot.value("action"), "play ");
  // The pill's dot in the danger colour, 21 from its left on its middle.
  const ImRect pill = shot.rect("target.realm_pill");
  EXPECT_FLOAT_EQ(pill.GetHeight(), 38);
  EXPECT_NEAR_COLOR(shot.pixel(pill.Min.x + 21, pill.GetCenter().y), DANGER, 6);
  // The notes card says why it is empty, in muted text under its heading.
  EXPECT_EQ(shot.value("text.notes_message"),
            "Patch notes need a connection to dunmarrow.example. You can still play the installed version.");
  const ImRect card = shot.rect("card");
  EXPECT_TRUE(
      any_pixel_near(shot, ImRect({card.Min.x + 26, card.Min.y + 64}, {card.Max.x - 10, card.Min.y + 110}), MUTED, 16));
  EXPECT_FALSE(shot.has("target.https://dunmarrow.example/updates/0-13/"));
}

TEST(MainScreen, TheRealmHaloPulsesOnlyWhileTheCountIsUnknown) {
  for (const char* state : {"checking", "play"}) {
    SCOPED_TRACE(state);
    // At a fixed 1/60 s a frame: 0 s and a third of a second.
    Shot shot = screenshot({"app", "--state", state, "--frames", "21"}, {0, 20});
    const ImRect pill = shot.rect("target.realm_pill");
    const float x = pill.Min.x + 21 + 6.5f, y = pill.GetCenter().y;
    const Color first = shot.pixel_at(0, x, y), later = shot.pixel_at(20, x, y);
    if (std::string(state) == "checking") {
      EXPECT_FALSE(near(first, later, 4)) << "the halo brightens";
    } else {
      EXPECT_TRUE(near(first, later, 1)) << "a steady halo";
    }
  }
}

TEST(MainScreen, LinksOpenTheirPages) {
  const std::string site = "https://" + std::string(SITE_HOST);
  const std::string notes_link = site + "/updates/0-13/";
  Shot shot = screenshot({"app", "--state", "newer", "--frames", "40", "--clicks",
                          "Discord@;Guide@;Updates@;Website@;footer@;Download it@;" + notes_link + "@;gear@"});
  EXPECT_EQ(per_frame(shot, "opened"),
            (std::vector<std::string>{std::string(COMMUNITY_CHAT_URL), site + "/guide/", site + "/updates/", site + "/",
                                      site + "/updates/", site + "/#download", notes_link}));
  // Each link shows the pointing hand while the pointer is on it.
  for (const auto& [key, value] : shot.report) {
    if (!key.starts_with("opened.")) continue;
    EXPECT_EQ(shot.value("cursor." + key.substr(7)), "hand") << key;
  }
  // The gear opens the settings panel, engine or not.
  EXPECT_FALSE(per_frame(shot, "settings").empty());
  EXPECT_EQ(per_frame(shot, "clicked").back(), "gear");
  EXPECT_EQ(shot.value("status.actions"), "Check again");
}

TEST(MainScreen, TheNoticeSitsAboveTheBarAndCloses) {
  Shot shot =
      screenshot({"app", "--state", "notice", "--size", "960x600", "--frames", "8", "--clicks", "notice_close@notice"});
  // 22 above the bar at the left margin, min(W − card − 136, 560) wide; the
  // close button centred 22 from its right edge.
  const ImRect close = shot.rect("target.notice_close");
  EXPECT_FLOAT_EQ(close.GetWidth(), 28);
  EXPECT_FLOAT_EQ(close.GetCenter().x, 44 + 424 - 22);
  EXPECT_LT(close.Max.y, 482 - 22);
  // Its gold strip along the left edge, its text in cream.
  EXPECT_NEAR_COLOR(shot.pixel(45, close.GetCenter().y), GOLD, 4);
  EXPECT_TRUE(any_pixel_near(shot, ImRect({62, close.Min.y - 8}, {300, close.Max.y}), CREAM));
  EXPECT_EQ(per_frame(shot, "clicked"), std::vector<std::string>{"notice_close"});
}

}  // namespace
}  // namespace launcher::gui
