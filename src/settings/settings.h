// The player's settings file "launcher-settings.json" in the install root, and
// the rules for accepting a folder the player picks as the install location.
//
// Loading never fails: a missing file gives the defaults silently, a damaged
// one gives the defaults with a warning in the log and is left as it is for
// the next save to replace. Saving replaces the whole file atomically.
// Both run on the window's thread; the engine is handed the values it needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "settings/game_options.h"

namespace launcher::settings {

inline constexpr std::string_view SETTINGS_FILE_NAME = "launcher-settings.json";
// Every schema below this one reads as SETTINGS_SCHEMA; newer ones are kept.
inline constexpr std::uint32_t SETTINGS_SCHEMA = 2;

// Fields in the order they are written.
struct Settings {
  std::uint32_t schema = SETTINGS_SCHEMA;
  GameOptions game_options;
  // The install location the player chose; none means the default root.
  std::optional<std::filesystem::path> install_dir;
  bool close_on_launch = true;
  bool launcher_offer_dismissed = false;
  // The download speed limit in MB/s (SPEED_LIMIT_MIN_MBPS to _MAX_MBPS);
  // none: as fast as the connection goes.
  std::optional<double> download_limit_mbps;

  // "Text and interface size" in percent, one of INTERFACE_SIZES; it
  // multiplies the scale the monitor asks for.
  std::uint32_t interface_size = 100;
  bool operator==(const Settings&) const = default;
};

// The steps the settings panel offers; a stored value outside them reads as 100.
inline constexpr std::uint32_t INTERFACE_SIZES[] = {100, 125, 150, 200};

// `root`/"launcher-settings.json".
std::filesystem::path settings_path(const std::filesystem::path& root);

// Reads a settings document: absent fields take their defaults, unknown keys
// are ignored, a duplicated key or a wrongly typed field fails. The schema is
// normalised.
Result<Settings> read_settings(std::string_view document);

// The file's exact written form: two-space pretty-printed JSON, keys in field
// order, no newline at the end. Fails with "path contains invalid UTF-8
// characters" when `install_dir` cannot be written as text.
Result<std::string> format_settings(const Settings& settings);

// The file's settings, or the defaults when it is missing or unreadable. A
// stored `install_dir` that is not a full path is dropped with a warning.
Settings load_settings(const std::filesystem::path& path);

// Creates the folder when missing and replaces the file through a flushed
// temporary file; on failure the previous file is untouched and no temporary
// file is left.
Status save_settings(const std::filesystem::path& path, const Settings& settings);

// Turns a folder the player picked into the install root to store in
// `install_dir`: the folder itself when it is missing, empty or already an
// install root, otherwise its sub-folder "Dunmarrow"; created and proven
// writable. A folder created before the writability probe failed stays.
Result<std::filesystem::path> prepare_install_root(const std::filesystem::path& folder);

}  // namespace launcher::settings
