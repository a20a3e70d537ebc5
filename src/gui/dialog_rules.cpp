// The pure rules of the dialogs: when the launcher offer shows, its sentence,
// and the error report.
#include <fmt/format.h>

#include <system_error>

#include "core/build_config.h"
#include "gui/dialogs.h"
#include "gui/launcher_app.h"
#include "manifest/manifest.h"
#include "shortcuts/shell_link.h"

namespace launcher::gui {

bool offer_shown(const OfferInputs& in, const engine::EngineState& s) {
  if (in.settings_open) return false;
  if (in.force_offer) return true;
  // Only an idle engine: the offer never interrupts a download or a game.
  return in.live && !in.offer_dismissed && !in.setting_dismissed && !s.running_installed && !s.task && !s.fatal &&
         !s.exit_requested && s.game_status == engine::GameStatus::idle;
}

std::string offer_text(const std::optional<std::filesystem::path>& executable,
                       const std::filesystem::path& install_root) {
  std::string from = "this folder";
  if (executable && executable->has_parent_path()) from = display_path(executable->parent_path());
  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(install_root, ec);
  if (ec) root = install_root;
  return fmt::format(
      "The launcher is running from {}. Install it into {} and add DunMarrow to {}, so you can start the game from "
      "there. The launcher keeps itself and the game up to date.",
      from, display_path(root), shortcuts::MENU_NAME);
}

std::string error_report(const engine::Failure& failure) {
  return fmt::format("DunMarrow launcher v{} on {}\n{}\n{}\n{}", LAUNCHER_VERSION, manifest::CURRENT_PLATFORM,
                     failure.title, failure.explanation, failure.details);
}

}  // namespace launcher::gui
