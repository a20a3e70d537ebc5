// The launcher's window itself (LauncherApp), on a fixed state or a live
// engine. Reports, per frame N, what the frame used: "action.N" (the primary
// action and its label), "style.N", "sent.N", "clicked.N" (the link or button
// the app acted on), "opened.N" (what it handed to the opener instead of the
// desktop's), "settings.N" / "details.N" (the panel or dialog flag is set),
// "closing.N"; and from the last frame: "main_button" and its "caption", the layout's regions
// ("card", "hero", "status_block", "action_bar", "top_bar", "compact"), the
// status block's words ("status.title", ".color", ".percent", ".line",
// ".detail", ".actions" joined by "|") and "target.NAME" for every place the
// player could click.
//
// Options:
//   --state NAME        a fixed engine state (see fixed_state below); none:
//                       idle with nothing known, as without an engine
//   --preview NAME      the app's own preview state NAME (--ui-preview), with
//                       --install-dir DIR as the install root when given
//   --news KIND         the fixed state's notes: loaded (the default), loading,
//                       none, unavailable
//   --notice TEXT       the fixed state's notice
//   --size-bytes N      the download size of the state "launcher-download"
//                       (the launcher's own update, nothing received yet)
//   --live 1            a real engine instead, with --install-dir DIR and
//                       --base-url URL (and --home for the default root)
//   --clicks STEPS      "TARGET@WHEN;TARGET@WHEN…": in turn, once WHEN holds,
//                       the pointer moves onto TARGET ("main" or a target's
//                       name), presses and releases it. WHEN is action=KIND
//                       (install, update, play, retry, running, busy),
//                       percent=P, title=T (the status title), notice (a
//                       notice is shown), file=PATH (the file exists) or
//                       empty (as soon as TARGET is there)
//   --press-main WHEN   the same as --clicks main@action=WHEN
//   --until WHAT        stop once: clicked (every click done, one more frame
//                       drawn), installed (every click done and the main
//                       button offers Play), closing
#include <fmt/format.h>

#include <filesystem>
#include <sstream>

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

// Patch notes with every kind of block and run.
constexpr std::string_view kSampleNotes = R"(# Patch 0.13.0

The **Hollow Keep** opens its gates. Sieges are *not* here yet, but the `/camp` command is, and every fort now
has a banner you can plant. Read more at https://dunmarrow.example/updates/0-13/.

## New

- Banners: plant the clan's sign on a captured fort.
  - Banners can be *stolen* back within ten minutes.
    - Only by a clan at war with yours.
- Forts in the **north** get walls of stone.
- Fixed a crash when a horse swam under a bridge.

### Balance

1. Archers deal 10% less damage to walls.
2. Spears reach one step further.
12) Rain slows fire arrows.

---

Found a bug? Tell us on [the forum](https://forum.dunmarrow.example/bugs) or in Discord. Zażółć gęślą jaźń.
)";

// The fixed states the harness can show: a checked release with its notes,
// and one change each.
std::optional<e::EngineState> fixed_state(const std::string& name, const std::string& news,
                                          std::uint64_t size_bytes) {
  e::EngineState s;
  s.task.reset();
  s.install_root = "/home/player/.local/share/dunmarrow";
  s.update_check.kind = e::UpdateCheck::Kind::available;
  s.update_check.version = "0.13.0";
  s.update_check.release_date = "2026-10-18";
  s.update_check.download_size = 117'339'823;
  s.players = {e::PlayerCount::Kind::known, 6};
  s.news.kind = e::NewsStatus::Kind::loaded;
  s.news.news = std::make_shared<const launcher::news::News>(
      launcher::news::News{1, "0.13.0", "2026-10-18", std::string(kSampleNotes)});
  auto download = [&](std::uint64_t done, std::uint64_t total) {
    e::Task task{e::TaskKind::install, TaskPhase::downloading, "0.13.0", done, total, std::nullopt, std::nullopt};
    if (total > 0) {
      task.speed = 4'508'876.8;
      task.eta = std::chrono::seconds(13);
    }
    s.task = task;
  };
  if (name == "install") {
  } else if (name == "update") {
    s.installed = "0.12.0";
  } else if (name == "notice") {
    s.notice = "Download paused. Press Install to continue where it stopped.";
  } else if (name == "downloading") {
    download(60'817'408, 117'440'512);
  } else if (name == "connecting") {
    download(0, 0);
  } else if (name == "launcher-download") {
    s.task = e::Task{e::TaskKind::update_launcher, TaskPhase::downloading, "v4", 0, size_bytes, std::nullopt,
                     std::nullopt};
  } else if (name == "verifying") {
    s.task = e::Task{e::TaskKind::install, TaskPhase::verifying, "0.13.0", 0, 117'440'512, std::nullopt, std::nullopt};
  } else if (name == "error") {
    s.installed = "0.12.0";
    s.failure = e::Failure{"Couldn't update to DunMarrow 0.13.0",
                           "The download was damaged on the way, so it was thrown away. Please try again.",
                           "SHA-256 checksum mismatch", e::Command{e::command::Install{}}};
  } else if (name == "offline") {
    s.installed = "0.13.0";
    s.update_check = {e::UpdateCheck::Kind::unavailable,
                      "Can't reach dunmarrow.example. Check your internet connection.", "", "", 0};
    s.news = {e::NewsStatus::Kind::unavailable, nullptr};
    s.players = {e::PlayerCount::Kind::unavailable, 0};
  } else if (name == "checking") {
    s.task = e::Task{};
    s.update_check = {};
    s.players = {};
    s.news = {};
  } else {
    s.installed = "0.13.0";
    if (name == "play") {
    } else if (name == "playing") {
      s.game_status = e::GameStatus::running;
    } else if (name == "newer") {
      s.newer_launcher = 4;
      s.players = {e::PlayerCount::Kind::known, 1};
    } else if (name == "fatal") {
      s.fatal =
          "Another DunMarrow launcher is already open (or updating the game). Close it, then start this one again.";
    } else {
      return std::nullopt;
    }
  }
  if (news == "loading") s.news = {};
  if (news == "none") s.news = {e::NewsStatus::Kind::none, nullptr};
  if (news == "unavailable") s.news = {e::NewsStatus::Kind::unavailable, nullptr};
  return s;
}

struct ClickStep {
  std::string target;
  std::string when;
};

std::vector<ClickStep> parse_clicks(const std::string& text) {
  std::vector<ClickStep> steps;
  std::istringstream in(text);
  for (std::string step; std::getline(in, step, ';');) {
    const auto at = step.rfind('@');
    if (at == std::string::npos) throw std::runtime_error("--clicks needs TARGET@WHEN: " + step);
    steps.push_back({step.substr(0, at), step.substr(at + 1)});
  }
  return steps;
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
      if (auto preview = option("preview")) {
        // What --ui-preview shows, built by the app itself.
        app.startup.ui_preview = *preview;
        if (auto dir = option("install-dir")) app.startup.install_dir = *dir;
      } else if (state == "none") {
        // No engine: idle, nothing known.
        app.fixed_state.emplace();
        app.fixed_state->task.reset();
      } else {
        app.fixed_state =
            fixed_state(state, option("news").value_or("loaded"), std::stoull(option("size-bytes").value_or("0")));
        if (!app.fixed_state) throw std::runtime_error("unknown state " + state);
        if (auto notice = option("notice")) app.fixed_state->notice = *notice;
      }
    }
    // Nothing leaves the test: what would be opened is reported.
    app.opener = [this](std::string target) { opened_ = std::move(target); };
    if (auto clicks = option("clicks")) steps_ = parse_clicks(*clicks);
    if (auto when = option("press-main")) steps_.insert(steps_.begin(), {"main", "action=" + *when});
    until_ = option("until").value_or("");
    app_ = std::make_unique<LauncherApp>(shell, std::move(app));
    shell_ = &shell;
  }

  void before_ui() override {
    // Pointer on the target from the frame after its condition held,
    // pressed the next frame and released the one after.
    if (press_step_ == 0) return;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = aim_;
    io.MouseDown[0] = press_step_ == 2;
    press_step_ = press_step_ == 3 ? 0 : press_step_ + 1;
  }

  void draw() override {
    opened_.reset();
    app_->frame(*shell_);
    const FrameReport& f = app_->last_frame();
    const std::string n = std::to_string(frame_number);
    report_.set("action." + n, fmt::format("{} {}", kind_name(f.action.kind), f.action.label));
    report_.set("action", fmt::format("{} {}", kind_name(f.action.kind), f.action.label));
    report_.set("style." + n, style_name(f.style));
    report_.set("caption", main_button(f.action).caption);
    report_.set("style", style_name(f.style));
    report_.rect("main_button", f.main_button);
    if (f.sent) report_.set("sent." + n, e::command_text(*f.sent));
    if (f.clicked) report_.set("clicked." + n, *f.clicked);
    if (opened_) report_.set("opened." + n, *opened_);
    if (app_->settings_shown()) report_.set("settings." + n, "1");
    if (app_->error_details_shown()) report_.set("details." + n, "1");
    if (f.closing) report_.set("closing." + n, "1");
    report_layout(f);
    next_click(f, n);
    if (until_ == "closing" && f.closing) done = true;
    const bool clicked = press_step_ == 0 && next_step_ == steps_.size();
    if (until_ == "installed" && f.action.kind == e::PrimaryAction::Kind::play && clicked) done = true;
    if (until_ == "clicked" && clicked) done = settled_++ > 0;
  }

 private:
  void report_layout(const FrameReport& f) {
    const ScreenLayout& l = f.layout;
    report_.rect("card", l.news_card);
    report_.rect("hero", l.hero);
    report_.rect("status_block", l.status_block);
    report_.rect("action_bar", l.action_bar);
    report_.rect("top_bar", l.top_bar);
    report_.set("compact", l.compact ? "1" : "0");
    const StatusView& s = f.status;
    report_.set("status.title", s.title);
    report_.set("status.color", fmt::format("{},{},{}", s.title_color.r, s.title_color.g, s.title_color.b));
    report_.set("status.percent", s.percent.value_or(""));
    std::string line = "none";
    if (const auto* text = std::get_if<std::string>(&s.line)) line = "text " + *text;
    if (const auto* bar = std::get_if<Progress>(&s.line)) {
      line = bar->fraction ? fmt::format("progress {:.4f}", *bar->fraction) : "progress indeterminate";
    }
    report_.set("status.line", line);
    report_.set("status.detail", s.detail.value_or(""));
    std::string actions;
    for (const StatusAction& a : s.actions) actions += (actions.empty() ? "" : "|") + action_caption(a);
    report_.set("status.actions", actions);
    for (const Target& t : f.targets) report_.rect("target." + t.name, t.rect);
  }

  std::optional<ImRect> find_target(const FrameReport& f, const std::string& name) const {
    if (name == "main") {
      if (f.style != MainButtonStyle::normal) return std::nullopt;
      return f.main_button;
    }
    for (const Target& t : f.targets) {
      if (t.name == name) return t.rect;
    }
    return std::nullopt;
  }

  bool holds(const FrameReport& f, const std::string& when) const {
    if (when.empty()) return true;
    if (when == "notice") return find_target(f, "notice_close").has_value();
    if (when.starts_with("action=")) return when.substr(7) == kind_name(f.action.kind);
    if (when.starts_with("percent=")) return when.substr(8) == f.status.percent.value_or("");
    if (when.starts_with("title=")) return when.substr(6) == f.status.title;
    if (when.starts_with("file=")) return std::filesystem::exists(when.substr(5));
    throw std::runtime_error("unknown condition " + when);
  }

  void next_click(const FrameReport& f, const std::string& n) {
    if (press_step_ != 0 || next_step_ >= steps_.size()) return;
    const ClickStep& step = steps_[next_step_];
    const std::optional<ImRect> target = find_target(f, step.target);
    if (!target || !holds(f, step.when)) return;
    aim_ = target->GetCenter();
    press_step_ = 1;
    report_.set(fmt::format("pressing.{}", next_step_), n);
    if (next_step_ == 0) report_.set("pressing", n);
    ++next_step_;
  }

  Report& report_;
  WindowShell* shell_ = nullptr;
  std::unique_ptr<LauncherApp> app_;
  std::optional<std::string> opened_;
  std::vector<ClickStep> steps_;
  std::size_t next_step_ = 0;
  std::string until_;
  ImVec2 aim_;
  int press_step_ = 0;  // 1: pointer there, 2: down, 3: up
  int settled_ = 0;     // frames drawn since the last click
};

}  // namespace

std::unique_ptr<Scene> make_app_scene(WindowShell& shell, const SceneOptions& options, Report& report) {
  return std::make_unique<AppScene>(shell, options, report);
}

}  // namespace launcher::gui::screenshot
