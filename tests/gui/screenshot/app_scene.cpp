// The launcher's window itself (LauncherApp), on a fixed state or a live
// engine. Reports, per frame N, what the frame used: "action.N" (the primary
// action and its label), "style.N", "sent.N", "clicked.N" (the link or button
// the app acted on), "opened.N" (what it handed to the opener instead of the
// desktop's), "settings.N" / "details.N" (the panel or dialog flag is set),
// "modal.N" (the dialog shown), "closing.N", "focus.N" (the target with the
// keyboard focus, when the player sees it), "main_pressed.N" (the main button
// pressed, engine or not), "keyboard.N" (the on-screen keyboard asked for), "notes_layouts.N" (how often the
// notes were laid out so far); and from the last frame:
// "main_button" and its "caption", the layout's regions ("card", "hero", "status_block",
// "action_bar", "top_bar", "compact"), the status block's words
// ("status.title", ".color", ".percent", ".line", ".detail", ".actions"
// joined by "|"), "target.NAME" for every place the player could click,
// "text.NAME" for what a dialog line or the card's release line said, "modal", and the window's flags
// ("details_copied", "offer_desktop", "launcher_offer_dismissed",
// "close_on_launch", "download_limit" (the stored one in MB/s, or "none"), "install_root", "extra_arguments" (the game
// options being edited), "install_text" (the install-location field's), and "clipboard" once copied, its line feeds
// written as a backslash and an n).
//
// Options:
//   --state NAME        a fixed engine state (see fixed_state below); none:
//                       idle with nothing known, as without an engine
//   --preview NAME      the app's own preview state NAME (--ui-preview), with
//                       --install-dir DIR as the install root when given
//                       (else the default root under --home)
//   --executable PATH   where the launcher says it runs from
//   --news KIND         the fixed state's notes: loaded (the default), loading,
//                       none, unavailable
//   --news-file FILE    the fixed state's notes are the news.json in FILE
//                       (read as the engine reads the server's)
//   --notice TEXT       the fixed state's notice
//   --size-bytes N      the download size of the state "launcher-download"
//                       (the launcher's own update, nothing received yet)
//   --live 1            a real engine instead, with --install-dir DIR and
//                       --base-url URL (and --home for the default root)
//   --open WHAT         before the first frame: settings, game-options (the
//                       panel on that tab), details, offer (forced)
//   --layout NAME       the settings panel's layout: tabs, cards, single-page
//   --extra-arguments T the game options being edited start with this text
//   --interface-size N  "Text and interface size" N % chosen before the first
//                       frame, as the settings panel chooses it
//   --clicks STEPS      "TARGET@WHEN;TARGET@WHEN…": in turn, once WHEN holds,
//                       the pointer moves onto TARGET ("main" or a target's
//                       name), presses and releases it; in a dialog, only
//                       once the target has stood still for three frames.
//                       WHEN is action=KIND (install, update, play, retry,
//                       running, busy), percent=P, title=T (the status
//                       title), notice (a notice is shown), file=PATH (the
//                       file exists), idle (no task), failure (a failure is
//                       shown), picker-idle (the folder picker has answered),
//                       shown=NAME (the target NAME is on screen) or empty (as soon as TARGET is there). TARGET may
//                       instead be an action done without the pointer:
//                         !at:X,Y          a click at that point
//                         !type:TEXT       typed into the focused field
//                         !type-escape:T   typed, and Escape pressed, in
//                                          one frame (as a busy machine
//                                          can deliver them)
//                         !key:NAME        escape, enter, space, tab,
//                                          shift-tab, up or down pressed
//                                          for a frame
//                                          (the next step waits for its
//                                          release)
//                         !pad:BUTTON      a button of the gamepad pressed
//                                          for a frame: a, b, start, lb,
//                                          rb, up, down, left, right (the
//                                          D-pad); the next step waits for
//                                          its release
//                         !stick:X,Y:N     the left stick held at X,Y for N
//                                          frames, then let go
//                         !open:WHAT       as --open
//                         !state:NAME      the fixed state replaced
//                         !install-text:T  the install-location field set
//                         !size:WxH        the window resized, as by its edges
//                         !hold:FILE       the report printed, FILE.ready
//                                          created, then frames drawn until
//                                          FILE exists
//                         !wait            nothing (for WHEN alone)
//   --press-main WHEN   the same as --clicks main@action=WHEN
//   --until WHAT        stop once: clicked (every click done, one more frame
//                       drawn), installed (every click done and the main
//                       button offers Play), closing
#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "core/speed_limit.h"
#include "engine/error_wording.h"
#include "engine/state.h"
#include "gui/launcher_app.h"
#include "gui/screenshot/scenes.h"
#include "install/room.h"
#include "news/news.h"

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
std::optional<e::EngineState> fixed_state(const std::string& name, const std::string& news, std::uint64_t size_bytes) {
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
    s.task =
        e::Task{e::TaskKind::update_launcher, TaskPhase::downloading, "v4", 0, size_bytes, std::nullopt, std::nullopt};
  } else if (name == "verifying") {
    s.task = e::Task{e::TaskKind::install, TaskPhase::verifying, "0.13.0", 0, 117'440'512, std::nullopt, std::nullopt};
  } else if (name == "error") {
    s.installed = "0.12.0";
    s.failure = e::Failure{"Couldn't update to DunMarrow 0.13.0",
                           "The download was damaged on the way, so it was thrown away. Please try again.",
                           "SHA-256 checksum mismatch", e::Command{e::command::Install{}}};
  } else if (name == "no-room") {
    // The failure the engine reports for a drive too full for the update, as
    // its own wording builds it.
    s.installed = "0.12.0";
    const Error short_of_room = Error::no_room(install::no_room_sentence("0.13.0", 3'435'973'837, 1'181'116'006, "/home"));
    s.failure = e::make_failure("Couldn't update to DunMarrow 0.13.0", e::explain_error(short_of_room),
                                short_of_room.chain_text(), e::Command{e::command::Install{}});
    s.failure->no_room = true;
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
    } else if (name == "verified" || name == "verify-problems") {
      s.verify_report = e::VerifyReport{"0.13.0", {}, 1843, false};
      if (name == "verify-problems") {
        s.verify_report->problems = {"missing: Dunmarrow/a.pak", "changed: Dunmarrow/b.pak",
                                     "missing: Dunmarrow/c.pak"};
      }
      s.running_installed = true;
    } else if (name == "repairing") {
      s.task = e::Task{e::TaskKind::repair, TaskPhase::downloading, "0.13.0", 25, 100, std::nullopt, std::nullopt};
    } else {
      return std::nullopt;
    }
  }
  if (news == "loading") s.news = {};
  if (news == "none") s.news = {e::NewsStatus::Kind::none, nullptr};
  if (news == "unavailable") s.news = {e::NewsStatus::Kind::unavailable, nullptr};
  return s;
}

// The news.json in `path`, published as a refresh publishes the server's.
e::NewsStatus news_from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Result<launcher::news::News> news = launcher::news::read_news(document);
  if (!news) throw std::runtime_error(path + ": " + news.error().chain_text());
  return {e::NewsStatus::Kind::loaded, std::make_shared<const launcher::news::News>(std::move(*news))};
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
        if (auto file = option("news-file")) {
          news_file_ = news_from_file(*file);
          app.fixed_state->news = *news_file_;
        }
      }
    }
    if (auto executable = option("executable")) app.executable = *executable;
    // Nothing leaves the test: what would be opened is reported.
    app.opener = [this](std::string target) { opened_ = std::move(target); };
    if (auto clicks = option("clicks")) steps_ = parse_clicks(*clicks);
    if (auto when = option("press-main")) steps_.insert(steps_.begin(), {"main", "action=" + *when});
    until_ = option("until").value_or("");
    news_ = option("news").value_or("loaded");
    size_bytes_ = std::stoull(option("size-bytes").value_or("0"));
    app_ = std::make_unique<LauncherApp>(shell, std::move(app));
    shell_ = &shell;
    // The scripted pad in place of the real ones, through the same navigation.
    shell.gamepad_source = [this] { return pad_; };
    if (auto what = option("open")) open(*what);
    if (auto layout = option("layout")) {
      app_->settings_panel().layout = *layout == "cards"         ? SettingsLayout::cards
                                      : *layout == "single-page" ? SettingsLayout::single_page
                                                                 : SettingsLayout::tabs;
    }
    if (auto text = option("extra-arguments")) app_->settings_panel().options.edited.extra_arguments = *text;
    if (auto percent = option("interface-size")) app_->choose_interface_size(std::stoul(*percent));
  }

  void before_ui() override {
    ImGuiIO& io = ImGui::GetIO();
    if (!typing_.empty()) {
      io.AddInputCharactersUTF8(typing_.c_str());
      typing_.clear();
    }
    if (held_key_ >= 0) io.KeysDown[held_key_] = false;
    held_key_ = pressed_key_;
    if (pressed_key_ >= 0) {
      io.KeysDown[pressed_key_] = true;
      io.KeyShift = with_shift_;
    }
    pressed_key_ = -1;
    if (pad_frames_ > 0) {
      pad_ = pad_held_;
      --pad_frames_;
      pad_releasing_ = true;
    } else if (pad_releasing_) {
      pad_ = {};
      pad_releasing_ = false;
    }
    // Pointer on the target from the frame after its condition held,
    // pressed the next frame and released the one after.
    if (press_step_ == 0) return;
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
    if (f.main_pressed) report_.set("main_pressed." + n, "1");
    if (f.keyboard_asked) report_.set("keyboard." + n, "1");
    if (const auto focus = f.texts.find("focus"); focus != f.texts.end()) report_.set("focus." + n, focus->second);
    report_.set("notes_layouts." + n, std::to_string(app_->notes().layout_count()));
    const auto dialog = f.texts.find("dialog");
    const std::string modal = dialog == f.texts.end() ? std::string() : dialog->second;
    report_.set("modal." + n, modal);
    report_.set("modal", modal);
    report_layout(f);
    report_dialogs(f);
    next_click(f, n);
    if (until_ == "closing" && f.closing) done = true;
    const bool clicked = press_step_ == 0 && !input_busy() && next_step_ == steps_.size();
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
    // What the last frame offered, and only that.
    report_.erase_prefix("target.");
    for (const Target& t : f.targets) report_.rect("target." + t.name, t.rect);
  }

  void report_dialogs(const FrameReport& f) {
    report_.erase_prefix("text.");
    for (const auto& [name, text] : f.texts) report_.set("text." + name, text);
    const DialogFlags& flags = app_->dialog_flags();
    report_.set("details_copied", flags.details_copied ? "1" : "0");
    report_.set("offer_desktop", flags.offer_desktop_shortcut ? "1" : "0");
    report_.set("launcher_offer_dismissed", app_->stored_settings().launcher_offer_dismissed ? "1" : "0");
    report_.set("close_on_launch", app_->stored_settings().close_on_launch ? "1" : "0");
    const std::optional<double> limit = app_->stored_settings().download_limit_mbps;
    report_.set("download_limit", limit ? format_speed_limit(*limit) : "none");
    report_.set("install_root", app_->install_root().string());
    report_.set("extra_arguments", app_->settings_panel().options.edited.extra_arguments);
    report_.set("install_text", app_->settings_panel().install_text);
    if (flags.details_copied) {
      std::string text = ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "";
      for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\n");
      report_.set("clipboard", text);
    }
    // How long each target has stood still, for clicks in dialogs.
    std::map<std::string, int> steady;
    for (const Target& t : f.targets) {
      auto before = previous_targets_.find(t.name);
      const bool same = before != previous_targets_.end() && before->second.Min.x == t.rect.Min.x &&
                        before->second.Min.y == t.rect.Min.y && before->second.Max.x == t.rect.Max.x &&
                        before->second.Max.y == t.rect.Max.y;
      steady[t.name] = same ? steady_[t.name] + 1 : 1;
    }
    steady_ = std::move(steady);
    previous_targets_.clear();
    for (const Target& t : f.targets) previous_targets_[t.name] = t.rect;
  }

  void open(const std::string& what) {
    if (what == "settings" || what == "game-options") {
      app_->open_settings();
      if (what == "game-options") app_->settings_panel().tab = SettingsTab::game_options;
    } else if (what == "details") {
      app_->open_error_details();
    } else if (what == "offer") {
      app_->dialog_flags().force_offer = true;
    } else {
      throw std::runtime_error("unknown dialog " + what);
    }
  }

  // Carries out an action step; false while it waits.
  bool act(const std::string& step) {
    const auto colon = step.find(':');
    const std::string verb = step.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
    const std::string arg = colon == std::string::npos ? std::string() : step.substr(colon + 1);
    if (verb == "at") {
      const auto comma = arg.find(',');
      aim_ = {std::stof(arg.substr(0, comma)), std::stof(arg.substr(comma + 1))};
      press_step_ = 1;
    } else if (verb == "type") {
      typing_ = arg;
    } else if (verb == "type-escape") {
      typing_ = arg;
      pressed_key_ = ImGui::GetKeyIndex(ImGuiKey_Escape);
      with_shift_ = false;
    } else if (verb == "key") {
      static const std::map<std::string, ImGuiKey> keys = {
          {"escape", ImGuiKey_Escape}, {"enter", ImGuiKey_Enter},         {"space", ImGuiKey_Space},
          {"tab", ImGuiKey_Tab},       {"shift-tab", ImGuiKey_Tab},       {"down", ImGuiKey_DownArrow},
          {"up", ImGuiKey_UpArrow}};
      const auto key = keys.find(arg);
      if (key == keys.end()) throw std::runtime_error("unknown key " + arg);
      pressed_key_ = ImGui::GetKeyIndex(key->second);
      with_shift_ = arg == "shift-tab";
    } else if (verb == "pad") {
      static const std::map<std::string, PadButton> buttons = {{"a", PadButton::a},
                                                               {"b", PadButton::b},
                                                               {"start", PadButton::start},
                                                               {"lb", PadButton::left_bumper},
                                                               {"rb", PadButton::right_bumper},
                                                               {"up", PadButton::dpad_up},
                                                               {"down", PadButton::dpad_down},
                                                               {"left", PadButton::dpad_left},
                                                               {"right", PadButton::dpad_right}};
      const auto button = buttons.find(arg);
      if (button == buttons.end()) throw std::runtime_error("unknown pad button " + arg);
      pad_held_ = {};
      pad_held_.buttons[static_cast<std::size_t>(button->second)] = true;
      pad_frames_ = 1;
    } else if (verb == "stick") {
      const auto comma = arg.find(','), colon = arg.find(':');
      if (comma == std::string::npos || colon == std::string::npos) throw std::runtime_error("!stick:X,Y:N");
      pad_held_ = {};
      pad_held_.axes[static_cast<std::size_t>(PadAxis::left_x)] = std::stof(arg.substr(0, comma));
      pad_held_.axes[static_cast<std::size_t>(PadAxis::left_y)] = std::stof(arg.substr(comma + 1, colon - comma - 1));
      pad_frames_ = std::stoi(arg.substr(colon + 1));
    } else if (verb == "open") {
      open(arg);
    } else if (verb == "state") {
      std::optional<e::EngineState> state = fixed_state(arg, news_, size_bytes_);
      if (!state) throw std::runtime_error("unknown state " + arg);
      if (news_file_) state->news = *news_file_;
      app_->show_fixed_state(std::move(*state));
    } else if (verb == "install-text") {
      app_->settings_panel().install_text = arg;
    } else if (verb == "size") {
      const auto x = arg.find('x');
      const float scale = shell_->content_scale();
      glfwSetWindowSize(shell_->native(), static_cast<int>(std::stof(arg.substr(0, x)) * scale),
                        static_cast<int>(std::stof(arg.substr(x + 1)) * scale));
    } else if (verb == "hold") {
      if (!std::filesystem::exists(arg + ".ready")) {
        report_.print();
        std::ofstream(arg + ".ready") << "ready\n";
      }
      return std::filesystem::exists(arg);
    } else if (verb != "wait") {
      throw std::runtime_error("unknown action " + step);
    }
    return true;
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
    if (when == "idle") return !f.task;
    if (when == "failure") return f.failure;
    if (when == "picker-idle") return !app_->settings_panel().folder_picker.running();
    if (when.starts_with("shown=")) return find_target(f, when.substr(6)).has_value();
    throw std::runtime_error("unknown condition " + when);
  }

  void next_click(const FrameReport& f, const std::string& n) {
    // A key is released before the next step: a key held on would be no new press.
    if (press_step_ != 0 || input_busy() || next_step_ >= steps_.size()) return;
    const ClickStep& step = steps_[next_step_];
    if (step.target.starts_with("!")) {
      if (!holds(f, step.when) || !act(step.target)) return;
    } else {
      const std::optional<ImRect> target = find_target(f, step.target);
      if (!target || !holds(f, step.when)) return;
      // A dialog that just changed moves on the next frames, as ImGui sizes
      // it to its new content.
      if (f.texts.contains("dialog") && steady_[step.target] < 3) return;
      aim_ = target->GetCenter();
      press_step_ = 1;
    }
    report_.set(fmt::format("pressing.{}", next_step_), n);
    if (next_step_ == 0) report_.set("pressing", n);
    ++next_step_;
  }

  // A key or a pad button is still down, or not yet seen released.
  bool input_busy() const { return pressed_key_ >= 0 || held_key_ >= 0 || pad_frames_ > 0 || pad_releasing_; }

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
  std::string news_;
  std::optional<e::NewsStatus> news_file_;
  std::uint64_t size_bytes_ = 0;
  std::map<std::string, ImRect> previous_targets_;  // the frame before's
  std::map<std::string, int> steady_;               // frames each target has not moved
  std::string typing_;
  int pressed_key_ = -1;  // pressed on the next frame
  bool with_shift_ = false;
  int held_key_ = -1;     // released on the next frame
  GamepadState pad_;      // what the pad reports this frame
  GamepadState pad_held_;  // what it reports for the next pad_frames_ frames, then rest
  int pad_frames_ = 0;
  bool pad_releasing_ = false;
};

}  // namespace

std::unique_ptr<Scene> make_app_scene(WindowShell& shell, const SceneOptions& options, Report& report) {
  return std::make_unique<AppScene>(shell, options, report);
}

}  // namespace launcher::gui::screenshot
