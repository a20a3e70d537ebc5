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
// and, above the main screen, the dialogs and the settings panel, each in a
// file of its own.
//
// Window thread only, like all of ImGui.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/startup.h"
#include "engine/engine.h"
#include "engine/state.h"
#include "gui/images.h"
#include "gui/layout.h"
#include "gui/news_view.h"
#include "gui/preview.h"
#include "gui/regions.h"
#include "gui/repaint.h"
#include "gui/shell.h"
#include "gui/status_view.h"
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

// What the frame drew and did, for the screenshot harness and the log.
struct FrameReport {
  engine::PrimaryAction action;
  ImRect main_button;
  MainButtonStyle style = MainButtonStyle::disabled;
  ScreenLayout layout;
  StatusView status;
  std::vector<Target> targets;          // where the player could click
  std::optional<engine::Command> sent;  // the command sent this frame
  std::optional<std::string> clicked;   // the status link, top-bar link or button clicked
  std::optional<std::string> opened;    // what was handed to the opener
  bool closing = false;                 // the window was asked to close
};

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
  };

  LauncherApp(WindowShell& shell, Options options);
  // Shuts the engine down, waiting at most 5 seconds for its worker.
  ~LauncherApp() override;

  void frame(WindowShell& shell) override;

  const FrameReport& last_frame() const { return report_; }
  const std::filesystem::path& install_root() const { return install_root_; }
  bool live() const { return std::holds_alternative<engine::Engine>(source_); }
  bool settings_shown() const { return show_settings_; }
  bool error_details_shown() const { return show_error_details_; }

 private:
  // The preview's fixed state in place of an engine, and the dialogs it opens.
  void show_preview(Preview preview);
  engine::EngineState take_snapshot() const;
  void act(const MainScreenResult& result);
  void act(const StatusAction& action);
  void open(std::string target);

  // Constant after construction.
  Options options_;
  Images images_;
  std::filesystem::path settings_path_;
  std::filesystem::path install_root_;
  manifest::BaseUrl site_base_;  // for site links
  // No engine (idle, nothing known), a live engine, or a fixed state.
  std::variant<std::monostate, engine::Engine, engine::EngineState> source_;

  // The window's own state, kept across frames.
  settings::Settings settings_;
  bool show_settings_ = false;
  bool settings_on_game_tab_ = false;
  std::string install_text_;  // the settings panel's install-location field
  bool show_error_details_ = false;
  bool details_copied_ = false;
  bool offer_dismissed_ = false;
  bool offer_desktop_shortcut_ = true;
  bool force_offer_ = false;
  std::uint64_t glyphs_generation_ = UINT64_MAX;  // the snapshot whose text was last made drawable
  NotesCache notes_;

  FrameReport report_;
};

// The launcher window from start-up: opens it, runs it until it closes and
// shuts the engine down. Errors only when the window cannot open.
Status run_launcher_window(const StartupOptions& options, const std::filesystem::path& default_root,
                           std::vector<std::string> launcher_args);

}  // namespace launcher::gui
