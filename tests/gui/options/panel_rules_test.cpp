// The settings panel's rules without a window: the install location's
// editability and hint, when "Use this folder" is offered and what it stores,
// the verify sentence, and the game options' saved / unsaved status through
// edits, saves and "Restore defaults".
#include <gtest/gtest.h>

#include <filesystem>

#include "gui/options/settings_panel.h"
#include "support/temp_dir.h"

namespace launcher::gui {

// gtest finds PrintTo through argument-dependent lookup, which does not reach into the unnamed
// namespace below, so it stays out here. The int casts print the channels as numbers even where
// their type is a character-sized one.
void PrintTo(const Color& c, std::ostream* os) {
  *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

namespace {

namespace fs = std::filesystem;
namespace s = launcher::settings;

// The cases pin an order of precedence for the hint: the command-line folder first, then an
// installed game, then a running task. With can_act false the field is locked but the hint is
// still the ordinary one.
TEST(PanelRules, InstallLocationIsEditableOnlyWhenNothingStandsInTheWay) {
  struct Case {
    PanelFacts facts;
    bool editable;
    std::string_view hint;
  };
  const std::string_view choose = "Choose before installing. The game needs about 1 GB.";
  const std::string_view given = "Set with --install-dir for this run.";
  const std::string_view move = "To move the game, uninstall it below, then choose a new folder and install again.";
  const std::string_view wait = "Wait for the current task to finish.";
  const Case cases[] = {
      {{.can_act = true}, true, choose},
      {{.can_act = false}, false, choose},  // no engine and no preview: nothing to act on
      {{.can_act = true, .busy = true}, false, wait},
      {{.can_act = true, .installed = true}, false, move},
      {{.can_act = true, .busy = true, .installed = true}, false, move},
      // --install-dir wins over everything else.
      {{.can_act = true, .install_dir_given = true}, false, given},
      {{.can_act = true, .busy = true, .installed = true, .install_dir_given = true}, false, given},
  };
  for (const Case& c : cases) {
    // Some cases share a hint, so a failure under this trace may belong to either of two rows; the
    // editable value helps tell them apart.
    SCOPED_TRACE(c.hint);
    EXPECT_EQ(install_location_editable(c.facts), c.editable);
    EXPECT_EQ(install_location_hint(c.facts), c.hint);
  }
}

// Surrounding whitespace is dropped before the text is compared with the root: "
// /home/p/.local/share/dunmarrow\n" counts as the current root and gets no offer, and text of
// blanks alone counts as empty. The paths need not exist on the machine running the test.
TEST(PanelRules, UseThisFolderIsOfferedOnlyForAnotherFolder) {
  const fs::path root = "/home/p/.local/share/dunmarrow";
  struct Case {
    bool editable;
    std::string text;
    bool offered;
  };
  const Case cases[] = {
      {true, "/home/p/Games", true},
      {true, "  /home/p/Games \t", true},
      {false, "/home/p/Games", false},
      {true, "/home/p/.local/share/dunmarrow", false},  // the current root
      {true, " /home/p/.local/share/dunmarrow\n", false},
      {true, "", false},
      {true, "   \t ", false},
  };
  // The brackets make leading and trailing blanks visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(use_folder_offered(c.editable, c.text, root), c.offered) << "[" << c.text << "]";
}

TEST(PanelRules, VerifySentenceBySingularPluralAndKind) {
  struct Case {
    // Filled by position: the version, one line for each problem, the number of files, and whether
    // the version lacks a file list.
    engine::VerifyReport report;
    std::string text;
    Color color;
  };
  // The number of problem lines picks the wording, missing and changed ones counted together: one
  // gives "1 file is" and "fix it", three give "3 files are" and "fix them". The flag for a
  // missing file list has to be looked at before the intact sentence, or the third case would
  // claim that all 0 files are intact.
  const Case cases[] = {
      {{"0.13.0", {"missing: Dunmarrow/a.pak"}, 1843, false},
       "1 file is damaged or missing in 0.13.0. Press Repair to fix it.",
       DANGER},
      {{"0.13.0", {"missing: a", "changed: b", "missing: c"}, 1843, false},
       "3 files are damaged or missing in 0.13.0. Press Repair to fix them.",
       DANGER},
      {{"0.12.0", {}, 0, true},
       "0.12.0 was installed by the old launcher, so there's no file list to check. Repair reinstalls it.",
       MUTED},
      {{"0.13.0", {}, 1843, false}, "All 1843 files of DunMarrow 0.13.0 are intact.", ONLINE},
      {{"0.13.0", {}, 1, false}, "All 1 files of DunMarrow 0.13.0 are intact.", ONLINE},
  };
  for (const Case& c : cases) {
    const VerifySentence sentence = verify_sentence(c.report);
    EXPECT_EQ(sentence.text, c.text);
    EXPECT_EQ(sentence.color, c.color) << c.text;
  }
}

// One thing the player does on the game-options page, and the status after it.
struct Step {
  const char* what;
  // Null means no edit at all, and changed_from is then not called. A lambda that does nothing
  // still calls it, as a frame does in which the player touches nothing.
  std::function<void(OptionsEditor&)> edit;  // through the page's widgets
  // Runs after the edit of the same step, so a step could do both.
  bool save = false;                          // "Save game options"
  OptionsStatus status;
};

// Steps build on each other: the editor, the stored settings and the file carry over, so the order
// of the list matters and each expected status depends on the steps before it.
void run(const std::vector<Step>& steps, s::Settings& stored, const fs::path& settings_file, OptionsEditor& editor) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.edit) {
      // Copied before the edit, because changed_from needs the earlier options to tell a real
      // change from an idle frame. Only a real change may take away the saved mark.
      const s::GameOptions before = editor.edited;
      step.edit(editor);
      editor.changed_from(before);
    }
    if (step.save) {
      save_game_options(editor, stored, {}, [&](const s::Settings& next) { return s::save_settings(settings_file, next); });
    }
    // Compared with the stored options as they are after a save in this step, since a successful
    // save updates them.
    EXPECT_EQ(options_status(editor, stored.game_options), step.status);
  }
}

TEST(PanelRules, SavedAndUnsavedStatusFollowEditsAndSaves) {
  launcher::test::TempDir dir;
  const fs::path file = s::settings_path(dir.path());
  s::Settings stored;
  OptionsEditor editor{stored.game_options, false, std::nullopt};
  // Flips the option, so two ticks cancel out. After the first save capes is on; the next tick
  // turns it off (unsaved) and the one after turns it on again. That equals the stored options,
  // but the saved mark is gone by then, so the status is none rather than saved.
  auto tick = [](OptionsEditor& e) { e.edited.capes = !e.edited.capes; };
  run(
      {
          {"opened with the stored options", nullptr, false, OptionsStatus::none},
          {"an option ticked", tick, false, OptionsStatus::unsaved},
          {"saved", nullptr, true, OptionsStatus::saved},
          {"a frame without edits keeps the mark", [](OptionsEditor&) {}, false, OptionsStatus::saved},
          {"ticked again", tick, false, OptionsStatus::unsaved},
          {"and back as stored: nothing to say", tick, false, OptionsStatus::none},
          {"rain changed", [](OptionsEditor& e) { e.edited.rain = s::RainMode::heavy; }, false,
           OptionsStatus::unsaved},
          {"saved", nullptr, true, OptionsStatus::saved},
          {"the text changed", [](OptionsEditor& e) { e.edited.extra_arguments = "-windowed"; }, false,
           OptionsStatus::unsaved},
      },
      stored, file, editor);
  // What was saved is on disk and in the stored settings; the last edit is not.
  EXPECT_EQ(stored.game_options.rain, s::RainMode::heavy);
  // Three flips from the default off came before the second save, which leaves it on.
  EXPECT_TRUE(stored.game_options.capes);
  EXPECT_EQ(s::load_settings(file).game_options, stored.game_options);
  EXPECT_EQ(options_status_text(OptionsStatus::saved), "Saved for next launch");
  EXPECT_EQ(options_status_text(OptionsStatus::unsaved), "Unsaved changes");
  EXPECT_EQ(options_status_text(OptionsStatus::none), "");
}

TEST(PanelRules, RestoreDefaultsIsUnsavedUntilSaved) {
  launcher::test::TempDir dir;
  const fs::path file = s::settings_path(dir.path());
  s::Settings stored;
  stored.game_options = {true, true, false, s::RainMode::light, "-windowed"};
  // The file has to exist before the restore, so that its content can be compared afterwards.
  ASSERT_TRUE(s::save_settings(file, stored));
  const std::string before = launcher::test::read_file(file);
  // Starts with the saved mark set and a message showing, so the checks below prove that
  // restore_defaults clears both.
  OptionsEditor editor{stored.game_options, true, std::string("an old message")};
  editor.restore_defaults();
  EXPECT_EQ(editor.edited, s::GameOptions{});
  EXPECT_FALSE(editor.message);
  EXPECT_EQ(options_status(editor, stored.game_options), OptionsStatus::unsaved);
  EXPECT_EQ(launcher::test::read_file(file), before);  // nothing written yet
  ASSERT_TRUE(save_game_options(editor, stored, {},
                                [&](const s::Settings& next) { return s::save_settings(file, next); }));
  EXPECT_EQ(s::load_settings(file).game_options, s::GameOptions{});
  EXPECT_EQ(options_status(editor, stored.game_options), OptionsStatus::saved);
}

TEST(PanelRules, RefusedOrFailedSaveKeepsTheStoredOptions) {
  launcher::test::TempDir dir;
  s::Settings stored;
  stored.close_on_launch = false;
  const s::Settings original = stored;
  int saves = 0;
  // Reports success, so a false result from save_game_options can only come from its own check of
  // the arguments, and the counter shows whether the save was reached.
  auto counting = [&](const s::Settings&) {
    ++saves;
    return Status{};
  };

  // Arguments that do not split: refused before anything is written.
  OptionsEditor editor{{false, false, true, s::RainMode::off, "-windowed \"C:\\My Games"}, false, std::nullopt};
  // The text opens a double quote before C: and never closes it, so it cannot be split into
  // arguments.
  EXPECT_FALSE(save_game_options(editor, stored, {}, counting));
  EXPECT_EQ(editor.message, "Close the double quote in Extra launch arguments");
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(stored, original);

  // Pass-through arguments count too.
  editor.edited.extra_arguments.clear();
  // The editor's own text is now empty, which leaves the pass-through argument as the only thing
  // that can be refused.
  const std::vector<std::string> passthrough{"-mmo-real-tune"};
  EXPECT_FALSE(save_game_options(editor, stored, passthrough, counting));
  EXPECT_EQ(editor.message, "-mmo-real-tune needs comma-separated key=value pairs");

  // A save that fails: its error under the field, nothing stored.
  launcher::test::write_file(dir / "not-a-folder", "x");
  // The parent is a regular file, so nothing can be created beneath it, whatever rights the test
  // runs with.
  const fs::path unwritable = dir / "not-a-folder" / "launcher-settings.json";
  EXPECT_FALSE(save_game_options(editor, stored, {},
                                 [&](const s::Settings& next) { return s::save_settings(unwritable, next); }));
  ASSERT_TRUE(editor.message);
  // Only the start is fixed; the rest carries the cause of the failed write.
  EXPECT_TRUE(editor.message->starts_with("Could not save game options: ")) << *editor.message;
  EXPECT_FALSE(editor.saved);
  EXPECT_EQ(stored, original);

  // Without a save (a preview) the options are stored in memory only; the
  // rest of the settings stays as it was.
  EXPECT_TRUE(save_game_options(editor, stored, {}, nullptr));
  EXPECT_FALSE(editor.message);
  // On in the editor but off by default, so it can only have come from this save.
  EXPECT_TRUE(stored.game_options.capes);
  EXPECT_FALSE(stored.close_on_launch);
}

TEST(PanelRules, UseThisFolderPreparesTheRootAndStoresNoneForTheDefault) {
  launcher::test::TempDir dir;
  const fs::path default_root = dir / "home" / ".local" / "share" / "dunmarrow";
  fs::create_directories(default_root);
  launcher::test::write_file(default_root / "launcher-settings.json", "{}");
  launcher::test::write_file(dir / "busy" / "notes.txt", "x");  // a folder with other files
  struct Case {
    std::string text;
    // Where the game would go. A folder holding other files gets a Dunmarrow subfolder, so "busy"
    // becomes "busy/Dunmarrow".
    std::optional<fs::path> root;  // none: refused
    // What goes into the settings; none stands for the default root.
    std::optional<fs::path> stored;
    // Only the beginning of the expected message.
    std::string error;
  };
  const Case cases[] = {
      {(dir / "games").string(), dir / "games", dir / "games", ""},
      {"  " + (dir / "spaced").string() + "\t", dir / "spaced", dir / "spaced", ""},
      {(dir / "busy").string(), dir / "busy" / "Dunmarrow", dir / "busy" / "Dunmarrow", ""},
      // The default root, however it is spelled, is stored as none.
      {default_root.string(), default_root, std::nullopt, ""},
      {default_root.string() + "/", default_root, std::nullopt, ""},
      {(dir / "home" / ".local" / "share" / "." / "dunmarrow").string(), default_root, std::nullopt, ""},
      {"/", std::nullopt, std::nullopt, "choose a folder, not a whole drive"},
      {"//", std::nullopt, std::nullopt, "choose a folder, not a whole drive"},
      {"Games", std::nullopt, std::nullopt, "choose a full path, like "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<FolderChoice> choice = choose_install_folder(c.text, default_root);
    if (!c.root) {
      ASSERT_FALSE(choice);
      EXPECT_TRUE(choice.error().chain_text().starts_with(c.error)) << choice.error().chain_text();
      continue;
    }
    ASSERT_TRUE(choice) << choice.error().chain_text();
    // Compares the folders themselves rather than their spelling, and needs both to exist, so it
    // also shows that choose_install_folder created the new ones.
    EXPECT_TRUE(fs::equivalent(choice->root, *c.root));
    EXPECT_TRUE(choice->root.is_absolute());
    EXPECT_TRUE(fs::is_directory(choice->root));
    // Checked first, so that the comparison below never reads an empty install_dir.
    EXPECT_EQ(choice->install_dir.has_value(), c.stored.has_value());
    if (c.stored) {
      EXPECT_TRUE(fs::equivalent(*choice->install_dir, *c.stored));
    }
  }
}

TEST(PanelRules, SpeedLimitEditsStoreOnlyASpeedTheLauncherTakes) {
  struct Case {
    bool chosen;
    std::string text;
    std::optional<double> stored;
    // Two layers: an empty outer value means nothing to store, an empty inner one means storing
    // "no limit", and a number means storing that limit.
    std::optional<std::optional<double>> store;
    std::optional<std::string> refusal;
  };
  // Typed on purpose: given to the store field, it makes a filled outer value with an empty inner
  // one, whereas std::nullopt leaves the outer one empty.
  const std::optional<double> none;
  const Case cases[] = {
      {false, "10", none, std::nullopt, std::nullopt},
      {false, "10", 10.0, none, std::nullopt},
      {false, "nonsense", 4.0, none, std::nullopt},
      {true, "10", none, 10.0, std::nullopt},
      {true, "2,5", 10.0, 2.5, std::nullopt},
      {true, "2.5", 2.5, std::nullopt, std::nullopt},
      {true, "", 3.0, std::nullopt, "Type a speed in MB/s, like 2.5."},
      {true, ".", none, std::nullopt, "\".\" is not a number of MB/s, like 2.5."},
      {true, "1,2,3", none, std::nullopt, "\"1,2,3\" is not a number of MB/s, like 2.5."},
      {true, "0", 3.0, std::nullopt, "0 MB/s is below the lowest limit, 0.1 MB/s."},
      {true, "10001", none, std::nullopt, "10001 MB/s is above the highest limit, 10000 MB/s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // With the limit not chosen the text is ignored: "nonsense" with 4.0 stored just removes the
    // limit. When chosen, a comma works as the decimal point, so "2,5" over 10.0 stores 2.5, while
    // "2.5" over 2.5 stores nothing. Refused text leaves the stored limit alone.
    const SpeedLimitEdit edit = edit_speed_limit(c.chosen, c.text, c.stored);
    EXPECT_EQ(edit.store, c.store);
    EXPECT_EQ(edit.refusal, c.refusal);
  }
}

TEST(PanelRules, LauncherLineAndFontCredit) {
  EXPECT_EQ(launcher_line(std::nullopt), "Launcher v3");
  EXPECT_EQ(launcher_line(fs::path("/opt/dunmarrow/dunmarrow-launcher")),
            "Launcher v3  ·  /opt/dunmarrow/dunmarrow-launcher");
  // The licence asks for the typefaces, their designer and the licence to be named.
  for (std::string_view part : {"Alegreya", "Alegreya Sans", "Juan Pablo del Peral", "Huerta Tipográfica",
                                "SIL Open Font License 1.1"}) {
    // Looks for each part separately, so the wording around the names may change freely.
    EXPECT_NE(font_credit().find(part), std::string_view::npos) << part;
  }
}

}  // namespace
}  // namespace launcher::gui
