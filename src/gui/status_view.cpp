/*
 * Turns one engine snapshot into the title, colour, bar or sentence, detail and links that the
 * status block draws. `status_view` tests the situations in order of precedence and hands a task,
 * a failure or the resting state to its own builder; each starts from a fresh `StatusView` and
 * leaves unset whatever it has nothing to say about. Links are plain values: building one runs
 * nothing, and the drawing code hands the clicked one back to its caller. No state is kept between
 * calls.
 */
#include "gui/status_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/build_config.h"
#include "core/utf8.h"
#include "engine/error_wording.h"
#include "gui/news_view.h"

namespace launcher::gui {
namespace {

namespace e = launcher::engine;
namespace act = status_action;
using Kind = e::TaskKind;

std::string version_of(const e::Task& task) { return task.version.value_or(""); }

// The task's bar with its percent: determinate once a total is known.
void add_progress(StatusView& view, const e::Task& task) {
  // A zero total would divide by zero below. The empty `Progress` gives a bar without a fraction,
  // and `percent` stays unset, so no number is drawn beside it.
  if (task.total == 0) {
    view.line = Progress{};
    return;
  }
  // Capped at 1, so 150 done of 100 fills the bar and reads 100% rather than 150%.
  const double fraction = std::min(static_cast<double>(task.done) / static_cast<double>(task.total), 1.0);
  view.line = Progress{static_cast<float>(fraction)};
  // Rounded to the nearest whole percent: 996 of 1000 already reads "100%" while the bar is still
  // slightly short of full.
  view.percent = fmt::format("{:.0f}%", fraction * 100);
}

// The bar is set before the switch, so every kind of task has one; the cases add only the title,
// detail and links. Cancel appears just in the cases that set it, and other phases of the same
// task show no link.
StatusView task_view(const e::Task& task) {
  StatusView v;
  add_progress(v, task);
  const std::string version = version_of(task);
  switch (task.kind) {
    case Kind::checking:
      v.title = "Checking for updates";
      v.detail = fmt::format("Asking {} for the latest version…", SITE_HOST);
      break;
    case Kind::install:
    case Kind::update:
    case Kind::repair:
      switch (task.phase) {
        case TaskPhase::downloading:
          v.title = fmt::format("{} DunMarrow {}",
                                task.kind == Kind::repair ? "Repairing · downloading" : "Downloading", version);
          // The same test as in `add_progress`: the words "Connecting…" go with the bar that has
          // no fraction, instead of an amount out of zero.
          if (task.total == 0) {
            v.detail = "Connecting…";
          } else if (task.download == DownloadKind::changes) {
            // Only the total goes into this wording; how much of it is done shows in the bar and
            // the percent.
            v.detail = e::changes_text(task.total) + rate_text(task);
          } else {
            v.detail = progress_text(task);
          }
          v.actions = {act::Cancel{}};
          break;
        case TaskPhase::verifying:
          if (task.kind == Kind::repair) {
            // A repair by chunks checks the installed files first.
            v.title = fmt::format("Repairing · checking DunMarrow {}", version);
            v.detail = fmt::format("Checked {} of {}", e::format_size(task.done), e::format_size(task.total));
            break;
          }
          // An install or update names the total alone here, and the bar carries how far the check
          // has come.
          v.title = "Verifying the download";
          v.detail = fmt::format("Checking the SHA-256 of {}", e::format_size(task.total));
          break;
        case TaskPhase::installing:
          v.title = fmt::format("Installing DunMarrow {}", version);
          v.detail = "Unpacking files…";
          break;
        default:
          v.title = "Working";
          break;
      }
      break;
    case Kind::verify:
      v.title = fmt::format("Verifying DunMarrow {}", version);
      v.detail = fmt::format("Checked {} of {}", e::format_size(task.done), e::format_size(task.total));
      v.actions = {act::Cancel{}};
      break;
    case Kind::uninstall:
      v.title = "Removing game files";
      break;
    case Kind::update_launcher:
      if (task.phase == TaskPhase::starting) {
        v.title = fmt::format("Restarting into launcher {}", version);
        v.detail = "The new launcher opens in a moment.";
      } else {
        v.title = fmt::format("Updating the launcher to {}", version);
        v.detail = progress_text(task);
        // Later phases keep the title and amounts above but lose the link.
        if (task.phase == TaskPhase::downloading) v.actions = {act::Cancel{}};
      }
      break;
    case Kind::install_launcher:
      v.title = "Installing the launcher";
      v.detail = "Copying the launcher and adding shortcuts…";
      break;
    case Kind::start:
      v.title = fmt::format("Starting DunMarrow {}", version);
      break;
  }
  return v;
}

// Links read from left to right: the folder if room ran out, Details, Open log, then either
// Dismiss or the retry.
StatusView failure_view(const e::EngineState& s, const e::Failure& failure) {
  StatusView v;
  v.title = failure.title;
  v.title_color = WARNING;
  v.line = failure.explanation;
  v.actions = {act::Details{}, act::OpenLog{}};
  // The sentence asks for room or another folder: the way to the folder comes first.
  if (failure.no_room) v.actions.insert(v.actions.begin(), act::ChangeFolder{});
  // Trying again only makes sense where the main button does not already
  // offer the same thing.
  const bool dismiss = !s.installed || !failure.retry || e::primary_action(s).kind == e::PrimaryAction::Kind::retry;
  // True without an installed version, without a retry command, or when the main button is itself
  // the retry. The other branch can therefore rely on `failure.retry` holding a value.
  if (dismiss) {
    v.actions.emplace_back(act::Dismiss{});
  } else {
    // A dropped download's sentence tells the player to press Retry: the
    // link that continues it carries that word.
    const bool named_retry = failure.explanation == e::DROPPED_DOWNLOAD;
    v.actions.emplace_back(act::Run{*failure.retry, named_retry ? "Retry" : "Try again"});
  }
  return v;
}

// The order of the branches matters: the first two take the unknown and available checks with
// nothing installed, so the later ones can read `*s.installed` for those kinds.
StatusView idle_view(const e::EngineState& s) {
  using Check = e::UpdateCheck::Kind;
  const e::UpdateCheck& check = s.update_check;
  StatusView v;
  if (check.kind == Check::unknown && !s.installed) {
    v.title = "Starting up";
  } else if (check.kind == Check::available && !s.installed) {
    v.title = "Ready to install";
    v.line = fmt::format("DunMarrow {}  ·  {} download", check.version, e::format_size(check.download_size));
    v.detail = fmt::format("Installs to {}", display_path(s.install_root));
    v.actions = {act::ChangeFolder{}};
  } else if (check.kind == Check::available && check.version != *s.installed) {
    // Any difference counts, not just a higher number: with 0.12.0 installed, an offered 0.11.0
    // lands here too.
    v.title = "Update available";
    v.line = fmt::format("DunMarrow {} is out  ·  {} download", check.version, e::format_size(check.download_size));
    v.detail = fmt::format("Released {}. You have {}.", format_release_date(check.release_date), *s.installed);
    v.actions = {act::PlayAnyway{*s.installed}};
  } else if (check.kind != Check::unavailable) {
    // Reached with a version installed while the check is still unknown, or when the offered
    // version equals the installed one.
    v.title = "Ready to play";
    v.title_color = ONLINE;
    v.line = fmt::format("DunMarrow {} is installed and up to date.", *s.installed);
    v.detail = fmt::format("Installed in {}", display_path(s.install_root));
    v.actions = {act::Run{e::command::Refresh{}, "Check again"}};
  } else if (check.refused) {
    // The server is there; what it offered was turned down, and the reason
    // below says why.
    v.title = "Update unavailable";
    v.title_color = WARNING;
    v.detail = check.reason;
    if (s.installed) {
      v.line = fmt::format("Can't update right now. You can still play DunMarrow {}.", *s.installed);
      v.actions = {act::Run{e::command::Refresh{}, "Check again"}};
    } else {
      v.line = std::string("DunMarrow can't be installed right now.");
      v.actions = {act::Run{e::command::Refresh{}, "Check again"}};
    }
  } else {
    v.title = "Offline";
    v.title_color = WARNING;
    v.detail = check.reason;
    if (s.installed) {
      v.line = fmt::format("Can't check for updates. You can still play DunMarrow {}.", *s.installed);
      v.actions = {act::Run{e::command::Refresh{}, "Check again"}};
    } else {
      v.line = std::string("DunMarrow isn't installed yet, and the download needs a connection.");
    }
  }
  return v;
}

// The title over the refusal's words says what kept the launcher from its folder.
std::string_view fatal_title(e::FatalCause cause) {
  switch (cause) {
    case e::FatalCause::another_launcher:
      return "Launcher already open";
    case e::FatalCause::root_not_writable:
      return "Can't write to the install folder";
    case e::FatalCause::lock_file:
      return "Can't open the launcher's lock file";
  }
  // A cause not listed above gets the same title as the first case.
  return "Launcher already open";
}

}  // namespace

std::string display_path(const std::filesystem::path& path) {
  std::string text = path_text(path);
  // The escaped literal is four characters long, matching the count erased: `\\?\C:\Games` becomes
  // `C:\Games`. The result is for reading, not for opening files.
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return text;
}

// `detail_row` measures this text to place the links and `draw_status_block` draws it, so it must
// depend on the action alone or the links would be misplaced.
std::string action_caption(const StatusAction& action) {
  struct Caption {
    std::string operator()(const act::Run& run) const { return run.caption; }
    std::string operator()(const act::Cancel&) const { return "Cancel"; }
    std::string operator()(const act::PlayAnyway& play) const { return fmt::format("Play {} anyway", play.version); }
    std::string operator()(const act::Details&) const { return "Details"; }
    std::string operator()(const act::OpenLog&) const { return "Open log"; }
    std::string operator()(const act::ChangeFolder&) const { return "Change folder"; }
    std::string operator()(const act::Dismiss&) const { return "Dismiss"; }
  };
  // A new alternative in `StatusAction` needs its own overload in `Caption`, or this does not
  // compile.
  return std::visit(Caption{}, action);
}

std::string progress_text(const e::Task& task) {
  // `rate_text` brings its own separators, so nothing trails the amounts when neither speed nor
  // time is known.
  return fmt::format("{} of {}", e::format_size(task.done), e::format_size(task.total)) + rate_text(task);
}

std::string rate_text(const e::Task& task) {
  std::string text;
  if (task.speed) {
    // Whole bytes: a rate is shown in the same units as the sizes.
    const double speed = std::max(0.0, std::floor(*task.speed));
    // Clamped before the cast because converting a negative double to an unsigned type is
    // undefined; 1536.7 becomes 1536 and -0.5 becomes 0.
    text += fmt::format("  ·  {}/s", e::format_size(static_cast<std::uint64_t>(speed)));
  }
  if (task.eta) text += fmt::format("  ·  {} left", e::format_duration(*task.eta));
  return text;
}

StatusView status_view(const e::EngineState& s) {
  if (s.fatal) {
    StatusView v;
    v.title = fatal_title(s.fatal_cause);
    v.title_color = WARNING;
    v.line = *s.fatal;
    return v;
  }
  // A task comes before the game's status and a stored failure, so either shows only once the task
  // is gone from the snapshot.
  if (s.task) return task_view(*s.task);
  if (s.game_status == e::GameStatus::running) {
    StatusView v;
    v.title = "Playing";
    v.title_color = ONLINE;
    v.line = fmt::format("DunMarrow {} is running. Have fun!", s.installed.value_or(""));
    v.detail = "Close the game to update, verify or repair it.";
    return v;
  }
  if (s.game_status == e::GameStatus::starting) {
    StatusView v;
    v.title = "Starting DunMarrow";
    v.detail = "Opening the game window…";
    return v;
  }
  // Tested after the game's status: a failure stays hidden while the game starts or runs, and
  // shows afterwards if the snapshot still holds it.
  if (s.failure) return failure_view(s, *s.failure);
  return idle_view(s);
}

}  // namespace launcher::gui
