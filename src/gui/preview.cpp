/*
 * Turns a preview name into a filled-in Preview by starting from one complete idle state and
 * overwriting only what that screen shows differently. preview_state() gets its base from
 * base_state(), then one branch of a name chain clears or replaces fields, with small helpers
 * building the sample task, failure and news. Nothing is read from disk or network and no state is
 * kept between calls, so the same arguments give equal content. Fields a branch leaves alone keep
 * their base values.
 */
#include "gui/preview.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "core/build_config.h"
#include "engine/instance_lock.h"

namespace launcher::gui {
namespace {

namespace e = launcher::engine;
using namespace std::chrono_literals;

// Feeds the installed version, the release check, the news and the game's tasks. The failure
// headline and the patch notes spell the version out by hand, so a change here must be repeated
// there.
constexpr std::string_view kVersion = "0.13.0";
// A megabyte is 1,048,576 bytes throughout these samples: 112 × 1,048,576 = 117,440,512.
constexpr std::uint64_t kArchiveBytes = 117'440'512;  // the task's total: 112.0 MB
// 4.3 MB a second, the speed the progress line shows for both downloads.
constexpr double kSpeed = 4'508'876.8;

// The installed, up-to-date game with its release checked and its notes
// loaded, six players online: what every preview starts from.
e::EngineState base_state(const std::filesystem::path& install_root) {
  e::EngineState s;
  s.task.reset();
  s.news = {e::NewsStatus::Kind::loaded, sample_news()};
  s.install_root = install_root;
  s.installed = std::string(kVersion);
  // The kind is "available" although the version equals the installed one, so the kind alone does
  // not mean an update is due.
  s.update_check.kind = e::UpdateCheck::Kind::available;
  s.update_check.version = std::string(kVersion);
  s.update_check.release_date = "2026-10-18";
  s.update_check.download_size = 117'339'823;  // 111.9 MB
  s.players = {e::PlayerCount::Kind::known, 6};
  s.running_installed = true;
  return s;
}

// Fills Task by position, so a change in the order of its fields must be followed here. Download
// previews set speed and eta on the result; verifying and extracting leave them unset.
e::Task task(e::TaskKind kind, TaskPhase phase, std::string version, std::uint64_t done, std::uint64_t total) {
  return e::Task{kind, phase, std::move(version), done, total, std::nullopt, std::nullopt};
}

// The headline speaks of an update, so this belongs with an older installed version, as the error
// branch sets.
e::Failure damaged_download() {
  return e::Failure{"Couldn't update to DunMarrow 0.13.0",
                    "The download was damaged on the way, so it was thrown away. Please try again.",
                    "SHA-256 checksum mismatch", e::Command{e::command::Install{}}};
}

}  // namespace

// The two {} at the end take the chat address and the site host in that order. This is a format
// string, so a literal brace added to the notes must be doubled.
std::string sample_patch_notes() {
  return fmt::format(
      "## 0.13: Weapons, materials and territory\n"
      "\n"
      "You need this build: 0.12 can't connect any more. Your characters and items carry over.\n"
      "\n"
      "### Any class, any weapon\n"
      "- Your weapon gives you five skills, unlocked at levels 1, 3, 5, 8 and 12. Your class keeps two of its own "
      "whatever you hold.\n"
      "- Your class changes how the weapon's skills work. A warrior throws a staff's **Bolt** instead of casting it: "
      "shorter range, harder hit, stagger.\n"
      "- Ten weapons: greatsword, sword and shield, daggers, longbow, staff and sceptre are finished; polearm, "
      "warhammer, crossbow and tome are *rough*.\n"
      "- You can only swap weapons out of combat. Cooldowns carry over.\n"
      "\n"
      "### Signs and materials\n"
      "- Each weapon has two sockets. Open your character sheet (`I`), pick a skill and a sign.\n"
      "- Every material has properties like hardness and toughness, and a quality from 1 to 100.\n"
      "- Smelt ore into ingots, mix copper and tin into bronze, and iron with coal into steel.\n"
      "  - Harder ores need a better pick: iron needs copper, quartz and silver need iron.\n"
      "\n"
      "### Territories\n"
      "- Four work sites in the Wildlands. Deliver materials to build a site from Camp to Outpost, Works and "
      "Guildhall.\n"
      "- A clan that owns a site can tax harvests there. Owning a site will come from sieges.\n"
      "\n"
      "---\n"
      "\n"
      "Found a bug? Type `/bug` in game or tell us on [Discord]({}). Full notes: https://{}/updates/\n",
      COMMUNITY_CHAT_URL, SITE_HOST);
}

// The date repeats the release date in base_state(); change both together.
std::shared_ptr<const news::News> sample_news() {
  return std::make_shared<const news::News>(news::News{1, std::string(kVersion), "2026-10-18", sample_patch_notes()});
}

settings::GameOptions sample_game_options(settings::GameOptions loaded) {
  loaded.realistic_characters = true;
  loaded.realistic_creatures = true;
  loaded.rain = settings::RainMode::light;
  return loaded;
}

Preview preview_state(std::string_view name, const std::filesystem::path& install_root) {
  Preview p;
  // An alias into p, so what the branches write through s is what gets returned.
  e::EngineState& s = p.state;
  s = base_state(install_root);
  if (name == "checking") {
    // Undoes what base_state() filled in, so no version, notes or player count shows before the
    // check has answered.
    s.task = e::Task{};
    s.installed.reset();
    s.update_check = {};
    s.news = {};
    s.players = {};
  } else if (name == "first-run") {
    s.installed.reset();
    s.running_installed = false;
    p.force_offer = true;
  } else if (name == "update") {
    // The release check still names 0.13.0; the older installed version alone makes the update
    // due.
    s.installed = "0.12.0";
  } else if (name == "notice") {
    s.installed.reset();
    s.notice = "Download paused. Press Install to continue where it stopped.";
  } else if (name == "downloading") {
    s.installed.reset();
    // 58 of 112 MB, about 52 %. The eta is worked out by hand, 54 / 4.3 = 12.558 s, so new byte
    // counts or a new speed need a new eta.
    s.task = task(e::TaskKind::install, TaskPhase::downloading, std::string(kVersion), 60'817'408, kArchiveBytes);
    s.task->speed = kSpeed;
    s.task->eta = 12s + 558'139'535ns;  // the 54 MB left at that speed
  } else if (name == "changes") {
    // An update by chunks: only the changes cross the network.
    s.installed = "0.12.0";
    // The total is the size of the changes, not the archive: 1 of 3.2 MB at 1.1 MB a second leaves
    // 2.2 / 1.1 = 2 s.
    s.task = task(e::TaskKind::update, TaskPhase::downloading, std::string(kVersion), 1'048'576, 3'355'443);
    s.task->download = DownloadKind::changes;
    s.task->speed = 1'153'433.6;
    s.task->eta = 2s;
  } else if (name == "verifying") {
    s.installed = "0.12.0";
    s.task = task(e::TaskKind::update, TaskPhase::verifying, std::string(kVersion), 0, kArchiveBytes);
  } else if (name == "extracting") {
    s.installed = "0.12.0";
    // 71 of 112 MB unpacked, about 63 %.
    s.task = task(e::TaskKind::update, TaskPhase::installing, std::string(kVersion), 74'448'896, kArchiveBytes);
  } else if (name == "self-update") {
    // The launcher has a version of its own, so kVersion is not used; the game stays installed and
    // current.
    s.task = task(e::TaskKind::update_launcher, TaskPhase::downloading, "v3", 4'194'304, 9'437'184);
    s.task->speed = kSpeed;
    s.task->eta = 1s + 162'790'698ns;  // the 5 MB left
  } else if (name == "playing") {
    s.game_status = e::GameStatus::running;
  } else if (name == "offline") {
    // Cleared first, or the base state's version, date and size would remain beside the failure
    // reason.
    s.update_check = {};
    s.update_check.kind = e::UpdateCheck::Kind::unavailable;
    s.update_check.reason = fmt::format("Can't reach {}. Check your internet connection.", SITE_HOST);
    s.news = {e::NewsStatus::Kind::unavailable, nullptr};
    s.players = {e::PlayerCount::Kind::unavailable, 0};
  } else if (name == "error" || name == "details") {
    s.installed = "0.12.0";
    s.failure = damaged_download();
    // Both names share one failure; only "details" also opens the dialog.
    p.error_details = name == "details";
  } else if (name == "fatal") {
    s.fatal = std::string(e::ENGINE_LOCK_BUSY);
  } else if (name.starts_with("settings")) {
    // The prefix test only groups the names. An unknown one such as "settings-x" yields no panel
    // and keeps the plain base state.
    const std::optional<PreviewPanel> panel = name == "settings"          ? std::optional(PreviewPanel::launcher)
                                              : name == "settings-game"   ? std::optional(PreviewPanel::game_options)
                                              : name == "settings-cards"  ? std::optional(PreviewPanel::cards)
                                              : name == "settings-inline" ? std::optional(PreviewPanel::single_page)
                                                                          : std::nullopt;
    if (panel) {
      s.verify_report = e::VerifyReport{std::string(kVersion), {}, 1843, false};
      p.settings = panel;
      // True for the three panels that show game options; the launcher tab has none to replace.
      p.sample_game_options = *panel != PreviewPanel::launcher;
    }
  }
  return p;
}

}  // namespace launcher::gui
