// The launcher window's application object. Built once before the first
// frame: it loads the settings, settles the install root, opens the log there
// and starts the engine; then, every frame, it copies the engine's published
// state and draws the screen from that copy alone, turning what the player
// did into engine commands. Closing the window shuts the engine down.
//
// Drawing is split by region, one file each, every region a function that
// takes the frame's snapshot and returns what the player did:
//   launcher_app.cpp   construction, the frame's order, acting on the results
//   main_screen.cpp    the main screen, its regions listed in regions.h
//   dialogs.cpp        above it, the modal frame, the launcher offer and the
//                      error details
//   options/           the settings panel and its game-options page
//
// Window thread only, like all of ImGui.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/startup.h"
#include "engine/engine.h"
#include "engine/state.h"
#include "gui/dialogs.h"
#include "gui/images.h"
#include "gui/layout.h"
#include "gui/news_view.h"
#include "gui/options/settings_panel.h"
#include "gui/preview.h"
#include "gui/regions.h"
#include "gui/repaint.h"
#include "gui/shell.h"
#include "gui/status_view.h"
#include "gui/window.h"
#include "gui/widgets/widgets.h"
#include "manifest/endpoints.h"
#include "settings/settings.h"

namespace launcher::gui {

// How often the window repaints for what the snapshot shows moving: a task's
// progress, a starting game, the pulsing "checking the realm" dot.
Repaint repaint_for(const engine::EngineState& state);

// The main button's caption and style for the primary action.
struct MainButton {
  std::string caption;
  MainButtonStyle style = MainButtonStyle::disabled;
};
MainButton main_button(const engine::PrimaryAction& action);
// The command of a press of the main button (a click, or Start on a
// gamepad); none while it cannot be pressed.
std::optional<engine::Command> main_button_press(const engine::EngineState& state);

// What the frame drew and did, for the screenshot harness and the log.
struct FrameReport {
  engine::PrimaryAction action;
  ImRect main_button;
  MainButtonStyle style = MainButtonStyle::disabled;
  ScreenLayout layout;
  StatusView status;
  std::vector<Target> targets;          // where the player could click
  std::optional<engine::Command> sent;  // the command sent this frame
  bool main_pressed = false;            // the main button was pressed (clicked, or Start), engine or not
  bool keyboard_asked = false;          // the on-screen keyboard was asked for
  std::optional<std::string> clicked;   // the status link, top-bar link or button clicked
  std::optional<std::string> opened;    // what was handed to the opener
  bool closing = false;                 // the window was asked to close
  bool task = false;                    // the snapshot had a task
  bool failure = false;                 // and a failure
  // What some dialog lines said, by name; "dialog" names the dialog shown
  // ("offer", "details", "settings").
  std::map<std::string, std::string> texts;
};

// The last item as a target named `name` of the frame, unless ImGui still
// keeps its window hidden while measuring it (nothing to click there yet).
void report_control(const Frame& frame, const std::string& name);
void report_rect(const Frame& frame, const std::string& name, const ImRect& rect);

// Opens a file, folder or web address with the desktop's handler.
using Opener = std::function<void(std::string target)>;

class LauncherApp final : public WindowApp {
 public:
  struct Options {
    StartupOptions startup;
    std::filesystem::path default_root;
    std::vector<std::string> launcher_args;  // the launcher's own command line without the program
    // A fixed state to show instead of starting an engine (the screenshot
    // harness); nothing is then written to disk.
    std::optional<engine::EngineState> fixed_state;
    // Replaces the engine's waits (tests).
    std::optional<engine::EngineConfig> engine_config;
    // Replaces the desktop's opener (tests); by default the system's, run in
    // the background.
    Opener opener;
    // Where the launcher says it runs from, in place of the running program
    // (the gallery's pictures show a player's download folder).
    std::optional<std::filesystem::path> executable;
  };

  LauncherApp(WindowShell& shell, Options options);
  // Shuts the engine down, waiting at most 5 seconds for its worker.
  ~LauncherApp() override;

  void frame(WindowShell& shell) override;

  const FrameReport& last_frame() const { return report_; }
  const std::filesystem::path& install_root() const { return install_root_; }
  bool live() const { return std::holds_alternative<engine::Engine>(source_); }
  bool settings_shown() const { return dialogs_.show_settings; }
  bool error_details_shown() const { return dialogs_.show_error_details; }
  // The patch notes as parsed and laid out, for tests to count the work.
  const NotesCache& notes() const { return notes_; }

  // The gear button and the "Change folder" link.
  void open_settings();
  // The status block's "Details" link.
  void open_error_details();
  // The dialogs' and the panel's state, for previews and the screenshot harness.
  DialogFlags& dialog_flags() { return dialogs_; }
  SettingsPanelState& settings_panel() { return panel_; }
  const settings::Settings& stored_settings() const { return settings_; }
  // Replaces the fixed state shown without an engine (previews, the harness).
  void show_fixed_state(engine::EngineState state);
  // "Text and interface size" chosen (the settings panel, the harness):
  // stored, and the whole window grows or shrinks from the next frame on.
  void choose_interface_size(std::uint32_t percent);

 private:
  // The preview's fixed state in place of an engine, and the dialogs it opens.
  void show_preview(Preview preview);
  engine::EngineState take_snapshot() const;
  void start_engine();
  void act(const MainScreenResult& result);
  void act(const StatusAction& action);
  void open(std::string target);

  // dialogs.cpp
  void draw_dialogs(const Frame& frame);
  // Writes the stored settings while an engine is live; a failure is logged.
  void store_settings();
  // options/settings_actions.cpp
  void draw_settings(const Frame& frame);
  void poll_folder_picker();
  void close_settings();
  void act(const SettingsPanelResult& result, const engine::EngineState& snapshot);
  void use_install_folder();

  // Constant after construction.
  WindowShell& shell_;  // outlives the app
  Options options_;
  Images images_;
  std::filesystem::path settings_path_;
  manifest::BaseUrl site_base_;  // for site links
  std::optional<std::filesystem::path> executable_;  // the running launcher, when known
  Waker waker_;
  // Replaced when the player moves the install location: the root, the log
  // in it and the engine working on it.
  std::filesystem::path install_root_;
  // No engine (idle, nothing known), a live engine, or a fixed state.
  std::variant<std::monostate, engine::Engine, engine::EngineState> source_;

  // The window's own state, kept across frames.
  settings::Settings settings_;
  DialogFlags dialogs_;
  SettingsPanelState panel_;
  std::uint64_t glyphs_generation_ = UINT64_MAX;  // the snapshot whose text was last made drawable
  NotesCache notes_;
  // The offer's sentence and the root it names: resolving the root is a
  // file-system call, made again only when the player moves the root.
  std::filesystem::path offer_root_;
  std::string offer_sentence_;

  FrameReport report_;
};

}  // namespace launcher::gui
