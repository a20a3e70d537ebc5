// The preview states without a window: which names have a state of their
// own, what the hero column and the notes card show in each, the dialogs each
// opens, how often each repaints, and the sample notes with every construct
// of the notes' dialect.
#include "gui/preview.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/build_config.h"
#include "gui/launcher_app.h"
#include "gui/news_view.h"
#include "gui/regions.h"

namespace launcher::gui {
namespace {

namespace e = launcher::engine;
namespace fs = std::filesystem;

// Handed to each preview as the folder it is about. It is only compared, so it need not exist.
const fs::path kRoot = "/home/player/.local/share/dunmarrow";

// The state with its notes compared by content: every preview has its own
// copy of the sample record.
e::EngineState comparable(e::EngineState s) {
  // The record is held through a shared pointer, and two copies have different addresses, so
  // comparing states directly would fail on equal notes. The content is checked first and the
  // pointer then cleared; the state came in by value, so the caller's keeps its notes.
  if (s.news.news) {
    EXPECT_EQ(*s.news.news, *sample_news());
    s.news.news.reset();
  }
  return s;
}

// Pins the base state field by field, then uses it as the yardstick for names that only resemble a
// real one.
TEST(Preview, ANameWithoutARowShowsTheInstalledUpToDateGame) {
  const Preview base = preview_state("", kRoot);
  const e::EngineState& s = base.state;
  EXPECT_EQ(s.task, std::nullopt);
  EXPECT_EQ(s.install_root, kRoot);
  EXPECT_EQ(s.installed, "0.13.0");
  EXPECT_EQ(s.update_check,
            (e::UpdateCheck{e::UpdateCheck::Kind::available, "", "0.13.0", "2026-10-18", 117'339'823}));
  // 117,339,823 bytes divided by 1,048,576 is 111.904, shown as "111.9 MB".
  EXPECT_EQ(e::format_size(s.update_check.download_size), "111.9 MB");
  EXPECT_EQ(s.players, (e::PlayerCount{e::PlayerCount::Kind::known, 6}));
  EXPECT_TRUE(s.running_installed);
  EXPECT_EQ(s.game_status, e::GameStatus::idle);
  // One condition over six fields: any one of them being set fails the check.
  EXPECT_FALSE(s.failure || s.notice || s.fatal || s.verify_report || s.previous || s.newer_launcher);
  EXPECT_FALSE(s.exit_requested);
  EXPECT_EQ(s.generation, 0u);
  // The installed version equals the available one, so there is nothing to install or update and
  // the button offers Play.
  EXPECT_EQ(e::primary_action(s).kind, e::PrimaryAction::Kind::play);
  EXPECT_FALSE(base.force_offer || base.error_details || base.settings || base.sample_game_options);

  // Names are compared whole, byte for byte and case and all.
  for (const char* name : {"Checking", "CHECKING", " update", "update ", "settings-", "settings-Game", "settingsx",
                           "details\n", "first_run", "none", "play"}) {
    SCOPED_TRACE(name);
    const Preview p = preview_state(name, kRoot);
    // Both sides go through comparable(), because each preview brings its own copy of the notes.
    EXPECT_EQ(comparable(p.state), comparable(base.state));
    EXPECT_FALSE(p.force_offer || p.error_details || p.settings || p.sample_game_options);
  }
}

// What a preview opens over the main screen, in words.
std::string opened(const Preview& p) {
  // Each part ends in a space, so parts can follow one another: "settings-game" gives
  // "settings:game_options sample_options ", and a preview that opens nothing gives an empty
  // string.
  std::string what;
  if (p.force_offer) what += "offer ";
  if (p.error_details) what += "details ";
  if (p.settings) {
    // Indexed by the number of the enum value, so the names must stand in the order of its
    // enumerators. A new enumerator needs an entry here, or the lookup runs past the end.
    constexpr const char* pages[] = {"launcher", "game_options", "cards", "single_page"};
    what += std::string("settings:") + pages[static_cast<int>(*p.settings)] + " ";
  }
  if (p.sample_game_options) what += "sample_options ";
  return what;
}

// Goes through the states at the level of data, without drawing, and compares what the window
// would derive from each: the pill, the notes, the repaint rate and the dialogs.
TEST(Preview, EachStateOwnsItsPillNotesDialogsAndRepaint) {
  const std::string online = "Realm online  ·  6 players on";
  using K = e::NewsStatus::Kind;
  const Repaint idle = Repaint::idle, moving = Repaint::animating;
  struct Case {
    std::string name;
    std::string pill;
    K notes;
    Repaint repaint;
    std::string opens;
  };
  // The rows that animate are the check and those with work in progress. "playing" stays idle,
  // since a running game moves nothing in the launcher's window. "other" has no state of its own
  // and stands for the base.
  const Case cases[] = {
      {"other", online, K::loaded, idle, ""},
      {"checking", "Checking the realm…", K::loading, moving, ""},
      {"first-run", online, K::loaded, idle, "offer "},
      {"update", online, K::loaded, idle, ""},
      {"notice", online, K::loaded, idle, ""},
      {"downloading", online, K::loaded, moving, ""},
      {"changes", online, K::loaded, moving, ""},
      {"verifying", online, K::loaded, moving, ""},
      {"extracting", online, K::loaded, moving, ""},
      {"self-update", online, K::loaded, moving, ""},
      {"playing", online, K::loaded, idle, ""},
      {"offline", "Realm unreachable", K::unavailable, idle, ""},
      {"error", online, K::loaded, idle, ""},
      {"details", online, K::loaded, idle, "details "},
      {"fatal", online, K::loaded, idle, ""},
      {"settings", online, K::loaded, idle, "settings:launcher "},
      {"settings-game", online, K::loaded, idle, "settings:game_options sample_options "},
      {"settings-cards", online, K::loaded, idle, "settings:cards sample_options "},
      {"settings-inline", online, K::loaded, idle, "settings:single_page sample_options "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Preview p = preview_state(c.name, kRoot);
    EXPECT_EQ(realm_pill(p.state.players).text, c.pill);
    EXPECT_EQ(p.state.news.kind, c.notes);
    // Only loaded notes carry a record; while loading or unavailable the pointer must be empty.
    // The assertion comes before the dereference, so a missing record ends the test with a message
    // instead of a crash.
    if (c.notes == K::loaded) {
      ASSERT_TRUE(p.state.news.news);
      // The release line is put together from the record's version and its date, 2026-10-18,
      // written out in words.
      EXPECT_EQ(release_line(*p.state.news.news), "0.13.0  ·  18 October 2026");
    } else {
      EXPECT_FALSE(p.state.news.news);
    }
    EXPECT_EQ(repaint_for(p.state), c.repaint);
    EXPECT_EQ(opened(p), c.opens);
    // Only the offer's own preview runs a launcher that is not the installed copy.
    EXPECT_EQ(p.state.running_installed, !p.force_offer);
    // The settings previews carry the report of a clean verification.
    if (p.settings) {
      // An empty problem list with 1843 files checked is what the settings panel words as all
      // files being intact.
      EXPECT_EQ(p.state.verify_report, (e::VerifyReport{"0.13.0", {}, 1843, false}));
    } else {
      EXPECT_EQ(p.state.verify_report, std::nullopt);
    }
    // Every preview is about the folder the window was started with.
    EXPECT_EQ(p.state.install_root, kRoot);
  }
  // The list the gallery renders is exactly the names with a state.
  for (std::string_view name : PREVIEW_NAMES) {
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return c.name == name; }))
        << name;
  }
  // The one row too many is "other". With each listed name found above, equal counts leave no room
  // for a row whose name is not in the list: 19 rows for 18 names.
  EXPECT_EQ(std::size(cases), PREVIEW_NAMES.size() + 1);
}

TEST(Preview, DownloadsShowTheirSpeedAndTimeLeft) {
  const e::EngineState game = preview_state("downloading", kRoot).state;
  ASSERT_TRUE(game.task);
  // The figures have to agree with each other: 54 MB are left, and at 4.3 MB/s that takes 12.6
  // seconds, shown as 13.
  EXPECT_EQ(progress_text(*game.task), "58.0 MB of 112.0 MB  ·  4.3 MB/s  ·  13 s left");
  const e::EngineState launcher = preview_state("self-update", kRoot).state;
  ASSERT_TRUE(launcher.task);
  // Here 5 MB are left, which at 4.3 MB/s is 1.2 seconds, shown as 1.
  EXPECT_EQ(progress_text(*launcher.task), "4.0 MB of 9.0 MB  ·  4.3 MB/s  ·  1 s left");
}

// Parses the sample notes with the real parser and counts what comes out, so an edit that drops a
// construct from the sample is noticed. Adding a line or a block means updating the counts here.
TEST(Preview, SampleNotesUseEveryConstructOfTheDialect) {
  const std::string text = sample_patch_notes();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);
  EXPECT_TRUE(text.ends_with("\n"));
  const std::shared_ptr<const news::News> notes = sample_news();
  EXPECT_EQ(notes->version, "0.13.0");
  EXPECT_EQ(notes->date, "2026-10-18");
  EXPECT_EQ(notes->markdown, text);

  const std::vector<news::Block> blocks = news::parse_patch_notes(text);
  using news::BlockKind;
  auto count = [&](auto&& pred) { return std::count_if(blocks.begin(), blocks.end(), pred); };
  // Styling splits a sentence into several runs; joining their texts gives back the words as read,
  // without the markup.
  auto plain = [](const news::Block& b) {
    std::string s;
    for (const news::Run& r : b.runs) s += r.text;
    return s;
  };
  // The calls to front() and back() below are undefined on an empty list, so the test ends here if
  // nothing was parsed.
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.front().kind, BlockKind::heading);
  EXPECT_EQ(blocks.front().level, 2);
  EXPECT_EQ(plain(blocks.front()), "0.13: Weapons, materials and territory");
  EXPECT_EQ(count([](const news::Block& b) { return b.kind == BlockKind::heading && b.level == 3; }), 3);
  EXPECT_EQ(count([](const news::Block& b) { return b.kind == BlockKind::paragraph; }), 2);
  EXPECT_EQ(count([](const news::Block& b) { return b.kind == BlockKind::list_item && b.indent == 0; }), 9);
  EXPECT_EQ(count([](const news::Block& b) { return b.kind == BlockKind::list_item && b.indent == 1; }), 1);
  EXPECT_EQ(count([](const news::Block& b) { return b.kind == BlockKind::rule; }), 1);

  // Gathers the runs of all blocks in one list, so a styled word can be looked up without knowing
  // its block.
  std::vector<news::Run> runs;
  for (const news::Block& b : blocks) runs.insert(runs.end(), b.runs.begin(), b.runs.end());
  // Finds the first run whose whole text matches. If there is none it returns an empty run, with
  // no style and no link, so the checks below fail plainly instead of reading past the end.
  auto run = [&](std::string_view text) {
    auto it = std::find_if(runs.begin(), runs.end(), [&](const news::Run& r) { return r.text == text; });
    return it == runs.end() ? news::Run{} : *it;
  };
  EXPECT_TRUE(run("Bolt").bold);
  EXPECT_TRUE(run("rough").italic);
  EXPECT_TRUE(run("I").code);
  EXPECT_TRUE(run("/bug").code);
  EXPECT_EQ(run("Discord").link, std::string(COMMUNITY_CHAT_URL));
  const std::string updates = "https://" + std::string(SITE_HOST) + "/updates/";
  // A bare address in the text becomes a link to itself, so the run's text and its target are the
  // same.
  EXPECT_EQ(run(updates).link, updates);
  EXPECT_EQ(plain(blocks.back()), "Found a bug? Type /bug in game or tell us on Discord. Full notes: " + updates);
}

TEST(Preview, GameOptionsPreviewsTurnOnTheLooksAndKeepTheRest) {
  // Sets two options that the sample has no business changing, so that their survival can be told
  // from a default.
  settings::GameOptions loaded;
  loaded.capes = true;
  loaded.extra_arguments = "-mmo-real-tune fog=0";
  const settings::GameOptions shown = sample_game_options(loaded);
  EXPECT_TRUE(shown.realistic_characters);
  EXPECT_TRUE(shown.realistic_creatures);
  EXPECT_EQ(shown.rain, settings::RainMode::light);
  EXPECT_TRUE(shown.capes);
  EXPECT_EQ(shown.extra_arguments, loaded.extra_arguments);
  // The counterpart to the check on capes above: starting from the defaults they stay off, so the
  // sample passes the loaded value on and does not switch them on itself.
  EXPECT_FALSE(sample_game_options({}).capes);
}

}  // namespace
}  // namespace launcher::gui
