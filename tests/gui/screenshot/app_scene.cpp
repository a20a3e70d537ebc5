// The launcher's window itself (LauncherApp), on a fixed state or a live
// engine. Reports, per frame N, what the frame used: "action.N" (the primary
// action and its label), "style.N", "main_button" (its rectangle), and
// "sent.N" / "closing.N" when the frame sent a command or asked to close.
//
// Options:
//   --state NAME        a fixed engine state: none (no engine at all),
//                       checking, install, update, play, playing, fatal
//   --live 1            a real engine instead, with --install-dir DIR and
//                       --base-url URL (and --home for the default root)
//   --press-main WHEN   press the main button with the pointer once the
//                       primary action is WHEN (install, update, play, retry)
//   --until WHAT        stop once: installed (a version is installed), closing
#include <fmt/format.h>

#include "engine/state.h"
#include "gui/launcher_app.h"
#include "gui/screenshot/scenes.h"

namespace launcher::gui::screenshot {
namespace {

namespace e = launcher::engine;

const char* kind_name(e::PrimaryAction::Kind kind) {
  switch (kind) {
    case e::PrimaryAction::Kind::install:
      return "install";
    case e::PrimaryAction::Kind::update:
      return "update";
    case e::PrimaryAction::Kind::play:
      return "play";
    case e::PrimaryAction::Kind::running:
      return "running";
    case e::PrimaryAction::Kind::retry:
      return "retry";
    case e::PrimaryAction::Kind::busy:
      return "busy";
  }
  return "?";
}

const char* style_name(MainButtonStyle style) {
  switch (style) {
    case MainButtonStyle::normal:
      return "normal";
    case MainButtonStyle::playing:
      return "playing";
    case MainButtonStyle::disabled:
      return "disabled";
  }
  return "?";
}

// The fixed states the harness can show: a checked release, and one change each.
std::optional<e::EngineState> fixed_state(const std::string& name) {
  e::EngineState s;
  s.task.reset();
  s.update_check.kind = e::UpdateCheck::Kind::available;
  s.update_check.version = "0.13.0";
  s.update_check.release_date = "2026-10-18";
  s.update_check.download_size = 117'339'823;
  s.players = {e::PlayerCount::Kind::known, 6};
  s.news.kind = e::NewsStatus::Kind::none;
  if (name == "install") return s;
  if (name == "update") {
    s.installed = "0.12.0";
    return s;
  }
  s.installed = "0.13.0";
  if (name == "play") return s;
  if (name == "playing") {
    s.game_status = e::GameStatus::running;
    return s;
  }
  if (name == "fatal") {
    s.fatal = "Another DunMarrow launcher is already open (or updating the game). Close it, then start this one again.";
    return s;
  }
  if (name == "checking") {
    s.task = e::Task{};
    s.installed.reset();
    s.update_check = {};
    s.players = {};
    return s;
  }
  return std::nullopt;
}

class AppScene : public Scene {
 public:
  AppScene(WindowShell& shell, const SceneOptions& options, Report& report) : report_(report) {
    auto option = [&](const std::string& key) -> std::optional<std::string> {
      auto it = options.find(key);
      if (it == options.end()) return std::nullopt;
      return it->second;
    };
    LauncherApp::Options app;
    app.default_root = option("home").value_or("/nonexistent") + "/.local/share/dunmarrow";
    if (option("live")) {
      if (auto dir = option("install-dir")) app.startup.install_dir = *dir;
      if (auto url = option("base-url")) app.startup.base_url = *url;
    } else {
      std::string state = option("state").value_or("none");
      if (state == "none") {
        app.startup.ui_preview = "none";  // no engine, nothing written
      } else {
        app.fixed_state = fixed_state(state);
        if (!app.fixed_state) throw std::runtime_error("unknown state " + state);
      }
    }
    press_when_ = option("press-main").value_or("");
    until_ = option("until").value_or("");
    app_ = std::make_unique<LauncherApp>(shell, std::move(app));
    shell_ = &shell;
  }

  void before_ui() override {
    // Pointer on the button from the frame after the action showed, pressed
    // the next frame and released the one after.
    if (press_step_ == 0) return;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = app_->last_frame().main_button.GetCenter();
    io.MouseDown[0] = press_step_ == 2;
    press_step_ = press_step_ == 3 ? 0 : press_step_ + 1;
  }

  void draw() override {
    app_->frame(*shell_);
    const FrameReport& f = app_->last_frame();
    const std::string n = std::to_string(frame_number);
    report_.set("action." + n, fmt::format("{} {}", kind_name(f.action.kind), f.action.label));
    report_.set("action", fmt::format("{} {}", kind_name(f.action.kind), f.action.label));
    report_.set("style." + n, style_name(f.style));
    report_.set("style", style_name(f.style));
    report_.rect("main_button", f.main_button);
    if (f.sent) report_.set("sent." + n, e::command_text(*f.sent));
    if (f.closing) report_.set("closing." + n, "1");
    if (!press_when_.empty() && !pressed_ && press_when_ == kind_name(f.action.kind)) {
      pressed_ = true;
      press_step_ = 1;
      report_.set("pressing", n);
    }
    if (until_ == "closing" && f.closing) done = true;
    if (until_ == "installed" && f.action.kind == e::PrimaryAction::Kind::play) done = true;
  }

 private:
  Report& report_;
  WindowShell* shell_ = nullptr;
  std::unique_ptr<LauncherApp> app_;
  std::string press_when_;
  std::string until_;
  bool pressed_ = false;
  int press_step_ = 0;  // 1: pointer there, 2: down, 3: up
};

}  // namespace

std::unique_ptr<Scene> make_app_scene(WindowShell& shell, const SceneOptions& options, Report& report) {
  return std::make_unique<AppScene>(shell, options, report);
}

}  // namespace launcher::gui::screenshot
