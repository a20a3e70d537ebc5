// The window carrying out what the player did in the settings panel:
// opening and closing it, the folder picker's answer, the stored settings,
// the engine's commands and flags, and moving the install location, which
// replaces the engine.
#include <chrono>
#include <cmath>

#include "core/file_logger.h"
#include "core/log.h"
#include "core/speed_limit.h"
#include "core/utf8.h"
#include "gui/launcher_app.h"
#include "manifest/rate_limit.h"

namespace launcher::gui {
namespace {

constexpr std::string_view kTarget = "dunmarrow_launcher::gui";
}  // namespace

void LauncherApp::open_settings() {
  dialogs_.show_error_details = false;
  dialogs_.show_settings = true;
  panel_.confirm_uninstall = false;
  panel_.install_text = display_path(install_root_);
  panel_.install_error.reset();
  panel_.limit_chosen = settings_.download_limit_mbps.has_value();
  panel_.limit_text = settings_.download_limit_mbps ? format_speed_limit(*settings_.download_limit_mbps) : "";
  panel_.limit_error.reset();
}

void LauncherApp::close_settings() {
  // Nothing is saved or thrown away: unsaved game options wait for the next opening.
  dialogs_.show_settings = false;
  panel_.confirm_uninstall = false;
}

void LauncherApp::poll_folder_picker() {
  // The answer counts even when the panel was closed meanwhile.
  if (std::optional<std::optional<std::filesystem::path>> answer = panel_.folder_picker.poll()) {
    if (*answer) {
      panel_.install_text = display_path(**answer);
      panel_.install_error.reset();
      require_glyphs(panel_.install_text);
    }
  }
}

void LauncherApp::draw_settings(const Frame& frame) {
  const engine::EngineState& snapshot = frame.snapshot;
  SettingsPanelView view;
  view.facts.can_act = live() || options_.startup.ui_preview.has_value() || options_.fixed_state.has_value();
  view.facts.busy = snapshot.task.has_value() || snapshot.game_status != engine::GameStatus::idle;
  view.facts.installed = snapshot.installed.has_value();
  view.facts.install_dir_given = options_.startup.install_dir.has_value();
  view.install_root = install_root_;
  view.stored = &settings_;
  view.game_args = options_.startup.game_args;
  view.executable = executable_;
  view.interface_in_use = static_cast<std::uint32_t>(std::lround(shell_.interface_scale() * 100));

  if (dialogs_.show_settings) step_settings_tab(panel_, frame.gamepad.tab_step);

  // Another tab or a line that comes or goes leaves the dialog's top where
  // it was, while the panel stays where its tallest form would stand.
  const float most_content = panel_.header_height + settings_scroll_height(frame.layout.screen.GetHeight());
  SettingsPanelResult result;
  const bool close = modal(
      "settings", dialogs_.show_settings, SETTINGS_WIDTH,
      [&] {
        frame.text("dialog", "settings");
        report_rect(frame, "dialog", ImGui::GetCurrentWindow()->Rect());
        result = draw_settings_panel(frame, view, panel_);
      },
      most_content);
  if (close || result.close) close_settings();
  act(result, snapshot);
}

void LauncherApp::act(const SettingsPanelResult& result, const engine::EngineState& snapshot) {
  auto* engine = std::get_if<engine::Engine>(&source_);
  if (result.send && engine) {
    engine->send(*result.send);
    report_.sent = result.send;
  }
  if (result.browse) panel_.folder_picker.start([waker = waker_] { waker.wake(); });
  if (result.close_on_launch) {
    settings_.close_on_launch = *result.close_on_launch;
    store_settings();
    if (engine) engine->set_close_on_launch(*result.close_on_launch);
  }
  if (result.download_limit) {
    // Stored in a preview too, in memory only; a live engine's downloads
    // take the new limit within their next read.
    settings_.download_limit_mbps = *result.download_limit;
    store_settings();
    if (engine) manifest::limit_downloads(*result.download_limit);
  }
  if (result.interface_size) choose_interface_size(*result.interface_size);
  if (result.save_options) {
    std::function<Status(const settings::Settings&)> save;
    if (engine) save = [this](const settings::Settings& next) { return settings::save_settings(settings_path_, next); };
    if (save_game_options(panel_.options, settings_, options_.startup.game_args, save) && engine) {
      engine->set_game_options(settings_.game_options);
    }
  }
  if (result.open_game_folder) open(path_text(snapshot.install_root));
  if (result.open_log) open(path_text(snapshot.install_root / "launcher.log"));
  if (result.install_launcher) {
    // Brought back in memory only: answering the offer stores the answer again.
    close_settings();
    dialogs_.offer_dismissed = false;
    settings_.launcher_offer_dismissed = false;
    if (!live()) dialogs_.force_offer = true;
  }
  if (result.use_folder) use_install_folder();
}

void LauncherApp::choose_interface_size(std::uint32_t percent) {
  settings_.interface_size = percent;
  store_settings();
  shell_.set_interface_scale(static_cast<float>(percent) / 100.0f);
}

void LauncherApp::use_install_folder() {
  // A preview has no engine to move and writes nothing.
  auto* engine = std::get_if<engine::Engine>(&source_);
  if (!engine) return;
  Result<FolderChoice> choice = choose_install_folder(panel_.install_text, options_.default_root);
  if (!choice) {
    panel_.install_error = choice.error().chain_text();
    require_glyphs(*panel_.install_error);
    return;
  }
  settings_.install_dir = choice->install_dir;
  store_settings();
  log::info(kTarget, "install folder changed to {}", path_text(choice->root));

  // The old engine lets go of the old root (its lock among them) before the
  // new one starts on the new root.
  engine->shutdown(std::chrono::seconds(5));
  install_root_ = choice->root;
  init_log(install_root_);
  start_engine();
  panel_.install_text = display_path(install_root_);
  panel_.install_error.reset();
}

}  // namespace launcher::gui
