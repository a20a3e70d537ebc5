// Sections: pure views of a snapshot; construction; one frame; closing; the
// window from start-up.
#include "gui/launcher_app.h"

#include <span>
#include <system_error>
#include <utility>

#include "core/build_config.h"
#include "core/file_logger.h"
#include "core/log.h"
#include "core/speed_limit.h"
#include "core/utf8.h"
#include "gui/assets/assets.h"
#include "gui/opener.h"
#include "manifest/rate_limit.h"
#include "system/system.h"

namespace launcher::gui {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "dunmarrow_launcher::gui";

// Text from the engine can hold characters the baked fonts lack (a Cyrillic
// folder name, CJK patch notes); the fallback fonts supply them from the next
// frame on.
void require_snapshot_glyphs(const engine::EngineState& s) {
  require_glyphs(display_path(s.install_root));
  // The loop goes over pointers so that the strings are not copied; texts that are absent are
  // skipped.
  for (const std::optional<std::string>* text : {&s.installed, &s.previous, &s.notice, &s.fatal}) {
    if (*text) require_glyphs(**text);
  }
  if (s.failure) {
    require_glyphs(s.failure->title);
    require_glyphs(s.failure->explanation);
    require_glyphs(s.failure->details);
  }
  if (s.task && s.task->version) require_glyphs(*s.task->version);
  require_glyphs(s.update_check.reason);
  require_glyphs(s.update_check.version);
  require_glyphs(s.update_check.release_date);
  if (s.news.news) {
    if (s.news.news->version) require_glyphs(*s.news.news->version);
    if (s.news.news->date) require_glyphs(*s.news.news->date);
    require_glyphs(s.news.news->markdown);
  }
}

}  // namespace

// ---- Pure views of a snapshot -----------------------------------------------

Repaint repaint_for(const engine::EngineState& state) {
  // A player count that is still unknown keeps the window animating even with no task, until the
  // snapshot carries another kind.
  const bool moving = state.task.has_value() || state.game_status == engine::GameStatus::starting ||
                      state.players.kind == engine::PlayerCount::Kind::unknown;
  return moving ? Repaint::animating : Repaint::idle;
}

MainButton main_button(const engine::PrimaryAction& action) {
  using Kind = engine::PrimaryAction::Kind;
  // Busy leaves the switch to use the engine's own label on a disabled button. With no default
  // case, compilers that check enum switches can point out a Kind added later.
  switch (action.kind) {
    case Kind::install:
      return {"Install", MainButtonStyle::normal};
    case Kind::update:
      return {"Update", MainButtonStyle::normal};
    case Kind::play:
      return {"Play", MainButtonStyle::normal};
    case Kind::retry:
      return {"Retry", MainButtonStyle::normal};
    case Kind::running:
      return {"Playing", MainButtonStyle::playing};
    case Kind::busy:
      break;
  }
  return {action.label, MainButtonStyle::disabled};
}

std::optional<engine::Command> main_button_press(const engine::EngineState& state) {
  const engine::PrimaryAction action = engine::primary_action(state);
  if (main_button(action).style != MainButtonStyle::normal) return std::nullopt;
  return engine::main_button_command(state, action);
}

// ---- Construction ------------------------------------------------------------

LauncherApp::LauncherApp(WindowShell& shell, Options options) : shell_(shell), options_(std::move(options)) {
  // The theme is in place: the shell installs it with the window, at the
  // display's content scale, before anything is drawn.
  images_ = load_images();
  const StartupOptions& startup = options_.startup;
  const bool engine_runs = !startup.ui_preview && !options_.fixed_state;

  const fs::path startup_root = startup.install_dir.value_or(options_.default_root);
  settings_path_ = settings::settings_path(startup_root);
  settings_ = settings::load_settings(settings_path_);
  // Before the first frame: the fonts are baked for it once, at that size.
  shell.set_interface_scale(static_cast<float>(settings_.interface_size) / 100.0f);

  install_root_ = startup.install_dir     ? *startup.install_dir
                  : settings_.install_dir ? *settings_.install_dir
                                          : options_.default_root;
  if (engine_runs) {
    std::error_code ec;
    fs::create_directories(install_root_, ec);  // the engine reports a folder it cannot use
    fs::path canonical = fs::canonical(install_root_, ec);
    if (!ec) install_root_ = std::move(canonical);
    init_log(install_root_);
  }

  // Site links need a valid base; the engine gets the text as given and
  // reports a refusal itself. (Without any, site_link falls back to the site host.)
  if (Result<manifest::BaseUrl> base = manifest::validate_base_url(startup.base_url)) {
    site_base_ = std::move(*base);
  } else if (Result<manifest::BaseUrl> fallback = manifest::validate_base_url(DEFAULT_BASE_URL)) {
    site_base_ = std::move(*fallback);
  }
  if (!options_.opener) options_.opener = open_in_background;
  panel_.install_text = display_path(install_root_);
  panel_.options.edited = settings_.game_options;
  executable_ = options_.executable ? options_.executable : engine::current_executable_path();
  waker_ = shell.waker();

  if (options_.fixed_state) {
    source_ = *options_.fixed_state;
  } else if (startup.ui_preview) {
    show_preview(preview_state(*startup.ui_preview, install_root_));
  } else if (engine_runs) {
    // From here on the settings panel changes the limit, over one given at start.
    manifest::limit_downloads(speed_limit_for_run(startup.limit_rate, settings_.download_limit_mbps));
    start_engine();
  }
}

void LauncherApp::show_preview(Preview preview) {
  source_ = std::move(preview.state);
  dialogs_.force_offer = preview.force_offer;
  if (preview.error_details) open_error_details();
  if (preview.settings) {
    open_settings();
    // PreviewPanel::launcher picks the launcher tab; other values pick the game options.
    // Independently, cards and single_page pick their own layout and the rest use tabs, so
    // PreviewPanel::cards gives the game options laid out as cards.
    panel_.tab = *preview.settings == PreviewPanel::launcher ? SettingsTab::launcher : SettingsTab::game_options;
    panel_.layout = *preview.settings == PreviewPanel::cards         ? SettingsLayout::cards
                    : *preview.settings == PreviewPanel::single_page ? SettingsLayout::single_page
                                                                     : SettingsLayout::tabs;
  }
  if (preview.sample_game_options) panel_.options.edited = sample_game_options(settings_.game_options);
}

void LauncherApp::start_engine() {
  const StartupOptions& startup = options_.startup;
  engine::EngineStart start;
  start.repaint = [waker = waker_] { waker.wake(); };
  start.install_root = install_root_;
  start.base_url = startup.base_url;
  start.base_url_given = startup.base_url_given;
  start.close_on_launch = settings_.close_on_launch;
  start.game_options = settings_.game_options;
  start.game_args = startup.game_args;
  start.launcher_args = options_.launcher_args;
  start.after_self_update = startup.after_self_update;
  start.wait_for_lock = startup.wait_for_lock;
  start.current_executable = executable_;
  start.given_install_dir = startup.install_dir;
  // Written beside an installed launcher, for its shortcuts to show.
  const std::span<const unsigned char> icon = assets::icon_png();
  start.launcher_icon.assign(icon.begin(), icon.end());
  if (options_.engine_config) start.config = *options_.engine_config;
  source_.emplace<engine::Engine>(engine::start_engine(std::move(start)));
}

// ---- One frame ---------------------------------------------------------------

engine::EngineState LauncherApp::take_snapshot() const {
  if (const auto* live = std::get_if<engine::Engine>(&source_)) return live->snapshot();
  if (const auto* fixed = std::get_if<engine::EngineState>(&source_)) return *fixed;
  // No engine: idle, nothing installed, nothing checked.
  engine::EngineState idle;
  // repaint_for counts a present task as movement, so the idle state must carry none.
  idle.task.reset();
  idle.install_root = install_root_;
  return idle;
}

void LauncherApp::show_fixed_state(engine::EngineState state) {
  // Does nothing unless a fixed state is already shown, so a live engine cannot be replaced this
  // way.
  if (std::holds_alternative<engine::EngineState>(source_)) source_ = std::move(state);
}

// Reads ImGui's last item, so call it straight after submitting the control and before any other
// item.
void report_control(const Frame& frame, const std::string& name) {
  report_rect(frame, name, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
}

void report_rect(const Frame& frame, const std::string& name, const ImRect& rect) {
  // The root window is asked, so a control inside a child window follows the outer window that
  // contains it.
  if (!ImGui::GetCurrentWindow()->RootWindow->Hidden) frame.target(name, rect);
}

void LauncherApp::frame(WindowShell& shell) {
  const engine::EngineState snapshot = take_snapshot();
  report_ = {};
  if (snapshot.exit_requested && live()) {
    // A hand-over to another launcher, or the game started with closing asked for.
    shell.request_close();
    report_.closing = true;
  }
  if (snapshot.generation != glyphs_generation_) {
    require_snapshot_glyphs(snapshot);
    glyphs_generation_ = snapshot.generation;
  }

  poll_folder_picker();

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const Frame frame{
      snapshot,       images_,          screen_layout(ImRect(viewport->Pos, viewport->Pos + viewport->Size)),
      site_base_,     ImGui::GetTime(), &report_.targets,
      &report_.texts, shell.gamepad()};
  // Back to front: the main screen, then what opens above it.
  begin_screen("##launcher", std::nullopt);
  MainScreenResult main = draw_main_screen(frame, notes_);
  end_screen();
  draw_dialogs(frame);
  // Start on a gamepad presses the main button, unless a dialog covers it
  // (one that opened this frame too).
  if (frame.gamepad.main_action && !main.send && !ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId)) {
    main.send = main_button_press(snapshot);
  }
  // A text field that A took waits for text; the system's on-screen
  // keyboard brings it where there is one, a keyboard otherwise.
  if (frame.gamepad.accept && text_field_being_edited()) {
    if (std::optional<std::string> keyboard = system::on_screen_keyboard_link()) {
      report_.keyboard_asked = true;
      open(std::move(*keyboard));
    }
  }

  report_.task = snapshot.task.has_value();
  report_.failure = snapshot.failure.has_value();
  report_.action = engine::primary_action(snapshot);
  report_.main_button = frame.layout.main_button;
  report_.style = main_button(report_.action).style;
  report_.layout = frame.layout;
  report_.status = status_view(snapshot);
  act(main);
  request_repaint(repaint_for(snapshot));
}

void LauncherApp::act(const MainScreenResult& result) {
  auto* live = std::get_if<engine::Engine>(&source_);
  if (result.send) report_.main_pressed = true;
  // Without a live engine a click changes nothing.
  if (result.send && live) {
    live->send(*result.send);
    report_.sent = result.send;
  }
  if (result.status_action) act(*result.status_action);
  if (result.open) open(*result.open);
  if (result.open_settings) {
    report_.clicked = "gear";
    open_settings();
  }
  if (result.dismiss_notice) {
    report_.clicked = "notice_close";
    if (live) live->dismiss_notice();
  }
}

void LauncherApp::act(const StatusAction& action) {
  namespace act = status_action;
  report_.clicked = action_caption(action);
  // The log, the error details and the settings panel are the window's own,
  // engine or not (a preview opens them too).
  if (std::holds_alternative<act::OpenLog>(action)) {
    open(path_text(install_root_ / "launcher.log"));
    return;
  }
  if (std::holds_alternative<act::Details>(action)) {
    open_error_details();
    return;
  }
  if (std::holds_alternative<act::ChangeFolder>(action)) {
    open_settings();
    // The install location is on the Launcher tab, whichever was shown last.
    panel_.tab = SettingsTab::launcher;
    return;
  }
  auto* live = std::get_if<engine::Engine>(&source_);
  if (!live) return;
  if (const auto* run = std::get_if<act::Run>(&action)) {
    live->dismiss_failure();
    live->send(run->command);
    report_.sent = run->command;
  } else if (std::holds_alternative<act::Cancel>(action)) {
    live->request_cancel();
  } else if (const auto* play = std::get_if<act::PlayAnyway>(&action)) {
    engine::Command command = engine::command::Play{play->version};
    live->send(command);
    report_.sent = std::move(command);
  } else if (std::holds_alternative<act::Dismiss>(action)) {
    live->dismiss_failure();
  }
}

void LauncherApp::open(std::string target) {
  // Copied into the report before the move below, which may leave `target` empty.
  report_.opened = target;
  options_.opener(std::move(target));
}

// ---- Closing -----------------------------------------------------------------

LauncherApp::~LauncherApp() {
  // Runs in the destructor body, while the members are still alive. Without a live engine there is
  // nothing to shut down.
  if (auto* live = std::get_if<engine::Engine>(&source_)) {
    log::info(kTarget, "the launcher window closed");
    live->shutdown(std::chrono::seconds(5));
  }
}

// ---- The window from start-up --------------------------------------------------

Status run_launcher_window(const StartupOptions& options, const fs::path& default_root,
                           std::vector<std::string> launcher_args) {
  // The baked fonts are kept beside the settings file, in the launcher's own
  // folder; a preview writes nothing.
  WindowSettings window;
  if (!options.ui_preview) window.font_cache = options.install_dir.value_or(default_root) / "cache" / "font-atlas.bin";
  return run_window(window, [&](WindowShell& shell) {
    return std::make_unique<LauncherApp>(
        shell, LauncherApp::Options{.startup = options,
                                    .default_root = default_root,
                                    .launcher_args = std::move(launcher_args),
                                    .fixed_state = std::nullopt,
                                    .engine_config = std::nullopt,
                                    .opener = {},
                                    .executable = std::nullopt});
  });
}

}  // namespace launcher::gui
