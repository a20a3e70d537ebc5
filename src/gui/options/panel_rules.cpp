// The settings panel's rules: the install location's hint and editability,
// the verify sentence, the game options' status and save, the choice of a new
// install folder, and the launcher's own lines.
#include <fmt/format.h>

#include <cctype>
#include <system_error>

#include "core/build_config.h"
#include "core/speed_limit.h"
#include "gui/launcher_app.h"
#include "gui/options/settings_panel.h"

namespace launcher::gui {

namespace fs = std::filesystem;

// Called every frame, mostly with nothing changed. Returning early then is what keeps "Saved for
// next launch" and an error message standing until the player's next edit.
void OptionsEditor::changed_from(const settings::GameOptions& before) {
  if (edited == before) return;
  saved = false;
  message.reset();
}

// Changes only the edited copy; the stored options stay until the player saves. The flags are
// cleared even if the options already were the defaults.
void OptionsEditor::restore_defaults() {
  edited = settings::GameOptions{};
  saved = false;
  message.reset();
}

// Only the sign of `step` counts, and there is no wrapping: a step of -1 on the launcher tab does
// nothing and asks for no focus.
void step_settings_tab(SettingsPanelState& state, int step) {
  if (state.layout == SettingsLayout::single_page || step == 0) return;
  const SettingsTab next = step < 0 ? SettingsTab::launcher : SettingsTab::game_options;
  if (next == state.tab) return;
  state.tab = next;
  state.focus_tab = true;
}

// An untouched `store` means there is nothing to write, while one holding an empty optional means
// the stored limit is to be removed. A `refusal` comes without a `store`, so the old limit stays.
SpeedLimitEdit edit_speed_limit(bool limit_chosen, std::string_view text, std::optional<double> stored) {
  SpeedLimitEdit edit;
  if (!limit_chosen) {
    if (stored) edit.store = std::optional<double>();
    return edit;
  }
  if (text.empty()) {
    edit.refusal = "Type a speed in MB/s, like 2.5.";
    return edit;
  }
  Result<double> mbps = parse_speed_limit(text);
  if (!mbps) {
    edit.refusal = mbps.error().message();
    // Turns the parser's message into a sentence; it must not be empty, since its first character
    // is read. The cast keeps toupper() defined for bytes above 127.
    edit.refusal->front() = static_cast<char>(std::toupper(static_cast<unsigned char>(edit.refusal->front())));
    *edit.refusal += ".";
    return edit;
  }
  // An empty `stored` differs from every number, so a first limit is written too; typing 2.5 over
  // a stored 2.5 writes nothing.
  if (stored != *mbps) edit.store = *mbps;
  return edit;
}

bool install_location_editable(const PanelFacts& f) {
  return f.can_act && !f.installed && !f.busy && !f.install_dir_given;
}

// The first reason that applies wins: with a folder given on the command line, an installed game
// isn't mentioned.
std::string_view install_location_hint(const PanelFacts& f) {
  if (f.install_dir_given) return "Set with --install-dir for this run.";
  if (f.installed) return "To move the game, uninstall it below, then choose a new folder and install again.";
  if (f.busy) return "Wait for the current task to finish.";
  return "Choose before installing. The game needs about 1 GB.";
}

namespace {

// The result points into `text`, which must outlive it. For "  a b " the first kept index is 2 and
// the last 4, so 3 characters remain: "a b".
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The path made absolute (as it is when that fails), normalised, without a
// trailing separator, so that two spellings of one folder compare equal.
fs::path comparable(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path normal = absolute.lexically_normal();
  // Normalising keeps a trailing separator, which leaves the file name empty: "/games/dm/" becomes
  // "/games/dm". A bare root has no relative part and is left as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

// Compares the paths as they are displayed, so a field that merely shows the current folder offers
// nothing.
bool use_folder_offered(bool editable, std::string_view install_text, const fs::path& install_root) {
  const std::string_view text = trimmed(install_text);
  return editable && !text.empty() && display_path(fs::path(text)) != display_path(install_root);
}

VerifySentence verify_sentence(const engine::VerifyReport& r) {
  const std::size_t problems = r.problems.size();
  if (problems > 0) {
    const bool one = problems == 1;
    return {fmt::format("{} file{} damaged or missing in {}. Press Repair to fix {}.", problems, one ? " is" : "s are",
                        r.version, one ? "it" : "them"),
            DANGER};
  }
  // Must come before the last sentence: without a list nothing was compared, so the files can't be
  // called intact.
  if (r.no_file_list) {
    return {fmt::format("{} was installed by the old launcher, so there's no file list to check. Repair reinstalls it.",
                        r.version),
            MUTED};
  }
  return {fmt::format("All {} files of DunMarrow {} are intact.", r.file_count, r.version), ONLINE};
}

// `saved` wins over the comparison; it holds until an edit or a restore clears it.
OptionsStatus options_status(const OptionsEditor& editor, const settings::GameOptions& stored) {
  if (editor.saved) return OptionsStatus::saved;
  return editor.edited == stored ? OptionsStatus::none : OptionsStatus::unsaved;
}

std::string_view options_status_text(OptionsStatus status) {
  switch (status) {
    case OptionsStatus::saved:
      return "Saved for next launch";
    case OptionsStatus::unsaved:
      return "Unsaved changes";
    case OptionsStatus::none:
      break;
  }
  return {};
}

bool save_game_options(OptionsEditor& editor, settings::Settings& stored, std::span<const std::string> passthrough,
                       const std::function<Status(const settings::Settings&)>& save) {
  if (Result<std::vector<std::string>> args = settings::game_arguments(editor.edited, passthrough); !args) {
    editor.message = args.error().message();
    return false;
  }
  // Works on a copy, so a failed save leaves `stored` and the editor's options as they were, with
  // only the message set. Without a `save` function the options are taken over in memory alone.
  settings::Settings next = stored;
  next.game_options = editor.edited;
  if (save) {
    if (Status saved = save(next); !saved) {
      editor.message = fmt::format("Could not save game options: {}", saved.error().chain_text());
      return false;
    }
  }
  stored = std::move(next);
  editor.saved = true;
  editor.message.reset();
  return true;
}

Result<FolderChoice> choose_install_folder(std::string_view install_text, const fs::path& default_root) {
  Result<fs::path> prepared = settings::prepare_install_root(fs::path(trimmed(install_text)));
  if (!prepared) return fail(prepared.error());
  FolderChoice choice;
  std::error_code ec;
  choice.root = fs::absolute(*prepared, ec);
  if (ec) choice.root = *prepared;
  // Left empty when the choice is the default folder, even in another spelling: with the default
  // "/games/dm", choosing "/games/x/../dm/" sets only `root`.
  if (comparable(choice.root) != comparable(default_root)) choice.install_dir = choice.root;
  return choice;
}

std::string launcher_line(const std::optional<fs::path>& executable) {
  if (!executable) return fmt::format("Launcher v{}", LAUNCHER_VERSION);
  return fmt::format("Launcher v{}  ·  {}", LAUNCHER_VERSION, display_path(*executable));
}

std::string_view font_credit() {
  return "Type: Alegreya and Alegreya Sans by Juan Pablo del Peral, Huerta Tipográfica. "
         "SIL Open Font License 1.1.";
}

}  // namespace launcher::gui
