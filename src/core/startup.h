// The command line and environment read into one record, and the choice of
// how the launcher runs. Parsing is pure: it takes the argument list and an
// environment lookup, so it never touches the real environment.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_config.h"
#include "core/error.h"

namespace launcher {

// The option naming the install root; a launcher's shortcuts pass it too.
inline constexpr std::string_view INSTALL_DIR_OPTION = "--install-dir";

struct StartupOptions {
  std::optional<std::filesystem::path> install_dir;  // bytes as given, not required to be UTF-8
  std::string base_url{DEFAULT_BASE_URL};
  // Set by --base-url or DUNMARROW_DOWNLOAD_URL: that server alone, without
  // the build's fallback servers, even when it names the default.
  bool base_url_given = false;
  // --limit-rate or DUNMARROW_LIMIT_RATE, in MB/s, for this run instead of
  // the settings' limit; 0 means none, whatever the settings say.
  std::optional<double> limit_rate;
  std::vector<std::string> game_args;  // passed to the game unchanged
  std::optional<std::string> ui_preview;
  std::optional<std::uint32_t> after_self_update;
  bool wait_for_lock = false;
  bool headless = false;
  bool show_help = false;
  bool show_version = false;

  bool operator==(const StartupOptions&) const = default;
};

namespace detail {
inline constexpr std::string_view kUsageHead =
    "Usage: dunmarrow-launcher [--headless] [--install-dir PATH] [--base-url URL/] [--limit-rate MBPS]\n"
    "                          [-- GAME_ARGS...]\n"
    "  --headless          the console flow: update if needed, start the game, exit\n"
    "  --limit-rate MBPS   download speed limit in MB/s, like 2.5 (0: none); instead of the setting\n"
    "  --install-dir PATH  install root (default: %LOCALAPPDATA%\\Dunmarrow or ~/.local/share/dunmarrow)\n"
    "  --base-url URL/     downloads URL (default ";
inline constexpr std::string_view kUsageTail =
    ")\n"
    "  --launcher-version  print the launcher's integer version\n"
    "Environment: DUNMARROW_INSTALL_DIR, DUNMARROW_DOWNLOAD_URL, DUNMARROW_LIMIT_RATE=MBPS,\n"
    "             DUNMARROW_LOG_STDERR=1\n"
    "Other arguments are passed through to the game.";
inline constexpr auto kUsage = [] {
  std::array<char, kUsageHead.size() + DEFAULT_BASE_URL.size() + kUsageTail.size()> text{};
  auto out = std::copy(kUsageHead.begin(), kUsageHead.end(), text.begin());
  out = std::copy(DEFAULT_BASE_URL.begin(), DEFAULT_BASE_URL.end(), out);
  std::copy(kUsageTail.begin(), kUsageTail.end(), out);
  return text;
}();
}  // namespace detail

// The help text, one line per item, without a trailing newline.
inline constexpr std::string_view USAGE{detail::kUsage.data(), detail::kUsage.size()};

// The value of an environment variable as bytes, none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Looks variables up in this process's environment (startup_posix.cpp,
// startup_win32.cpp): the bytes as they are on Linux; on Windows the UTF-16
// value in the launcher's narrow form (win32::narrow_os_text), whatever the
// code page, which the manifest sets to UTF-8 only from Windows 10 1903 on.
EnvLookup process_environment();

// This process's arguments, the program first: `argv` as it is on Linux; on
// Windows the UTF-16 command line split by the system's rules, in the
// launcher's narrow form, since the C runtime's `argv` is in the code page.
std::vector<std::string> process_arguments(int argc, char** argv);

// Whether the log is mirrored to standard error: DUNMARROW_LOG_STDERR is exactly "1".
bool log_mirror_requested(const EnvLookup& env);

// Reads the environment and the arguments (argv[0] included, and dropped)
// into the options. Errors: a value-taking option without its value, a
// --base-url that is not UTF-8, an empty download URL, and a speed limit
// that is not a number of MB/s the launcher takes (or 0 or "off").
Result<StartupOptions> parse_startup(std::span<const std::string> argv, const EnvLookup& env);

enum class StartupMode : std::uint8_t { print_version, print_help, headless, window };

// What the launcher does with valid options; the version wins over the help.
StartupMode startup_mode(const StartupOptions& options);

// The player's home folder, $HOME. Error: "HOME is not set" (also for an
// empty or relative HOME, which would make paths relative to wherever the
// launcher was started).
Result<std::filesystem::path> home_folder(const EnvLookup& env);

// The install root used when none is given (startup_posix.cpp,
// startup_win32.cpp): $HOME/.local/share/dunmarrow on Linux, error "HOME is
// not set" (also for an empty or relative HOME); %LOCALAPPDATA%\Dunmarrow on
// Windows, error "LOCALAPPDATA is not set".
Result<std::filesystem::path> default_install_root(const EnvLookup& env);
Result<std::filesystem::path> default_install_root();

}  // namespace launcher
