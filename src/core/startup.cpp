/*
 * Turns the environment and the argument list into one options record, then picks the run mode
 * from it. Variables are read first and arguments after them into the same fields, so an option on
 * the command line replaces what its variable set. A missing value or a refused one ends the parse
 * at once with an error, while arguments that match no option are gathered in order for the game.
 * The mode is chosen later from the finished record, so flags that compete are settled by
 * precedence and are no parse error.
 */
#include "core/startup.h"

#include <fmt/format.h>

#include <charconv>

#include "core/speed_limit.h"
#include "core/utf8.h"

namespace launcher {
namespace {

// An unsigned 32-bit decimal number with an optional leading "+"; nothing else.
std::optional<std::uint32_t> parse_version_number(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed first: "+7" gives 7, while "++7" still
  // fails at the second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer catches trailing text: "12a" reads 12 but stops one character short. Empty
  // text and 4294967296 fail through the error code.
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A speed limit given for this run: 0 or "off" lifts the settings' limit.
Result<double> parse_limit_rate(std::string_view source, std::string_view text) {
  // Zero lies below SPEED_LIMIT_MIN_MBPS, so it has to be taken out before parse_speed_limit sees
  // it. Only these two exact spellings count.
  if (text == "0" || text == "off") return 0.0;
  Result<double> mbps = parse_speed_limit(text);
  if (!mbps) return fail(fmt::format("{}: {} (0 turns the limit off)", source, mbps.error().message()));
  return mbps;
}

}  // namespace

bool log_mirror_requested(const EnvLookup& env) { return env("DUNMARROW_LOG_STDERR") == "1"; }

Result<StartupOptions> parse_startup(std::span<const std::string> argv, const EnvLookup& env) {
  StartupOptions options;
  if (auto dir = env("DUNMARROW_INSTALL_DIR")) options.install_dir = path_from_os_string(*dir);
  // A value that is not UTF-8 is ignored here, whereas --base-url fails on one. An empty value is
  // stored and refused only at the end, so --base-url can still replace it.
  if (auto url = env("DUNMARROW_DOWNLOAD_URL"); url && is_valid_utf8(*url)) {
    options.base_url = *url;
    options.base_url_given = true;
  }
  // An empty variable counts as unset. A bad one fails here, even when --limit-rate follows with a
  // good value.
  if (auto rate = env("DUNMARROW_LIMIT_RATE"); rate && !rate->empty()) {
    Result<double> mbps = parse_limit_rate("DUNMARROW_LIMIT_RATE", *rate);
    if (!mbps) return fail(mbps.error());
    options.limit_rate = *mbps;
  }

  // subspan(1) on an empty span is undefined, hence the test.
  std::span<const std::string> args = argv.empty() ? argv : argv.subspan(1);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A value-taking option consumes the next argument whatever it looks like.
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    // Bytes that are not UTF-8 never spell an option; they belong to the game.
    if (!is_valid_utf8(arg)) {
      options.game_args.push_back(arg);
    } else if (arg == "--") {
      // i + 1 is at most args.size(), so a "--" in last place adds an empty range.
      options.game_args.insert(options.game_args.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == INSTALL_DIR_OPTION) {
      if (value == nullptr) return fail("--install-dir needs a path");
      options.install_dir = path_from_os_string(*value);
      // Steps over the value, which would otherwise be read as an argument of its own.
      ++i;
    } else if (arg == "--base-url") {
      if (value == nullptr) return fail("--base-url needs a URL");
      if (!is_valid_utf8(*value)) return fail("URL is not UTF-8");
      options.base_url = *value;
      options.base_url_given = true;
      ++i;
    } else if (arg == "--limit-rate") {
      if (value == nullptr) return fail("--limit-rate needs a speed in MB/s, like 2.5 (0 turns the limit off)");
      Result<double> mbps = parse_limit_rate("--limit-rate", *value);
      if (!mbps) return fail(mbps.error());
      options.limit_rate = *mbps;
      ++i;
    } else if (arg == "--ui-preview") {
      if (value == nullptr || !is_valid_utf8(*value)) return fail("--ui-preview needs a state name");
      options.ui_preview = *value;
      ++i;
    } else if (arg == "--after-self-update") {
      if (value == nullptr) return fail("--after-self-update needs a version");
      // A version that does not parse is dropped quietly: the restart after a
      // self-update must still open the launcher.
      options.after_self_update = is_valid_utf8(*value) ? parse_version_number(*value) : std::nullopt;
      ++i;
    } else if (arg == "--wait-for-lock") {
      options.wait_for_lock = true;
    } else if (arg == "--launcher-version") {
      options.show_version = true;
    } else if (arg == "--launcher-help") {
      options.show_help = true;
    } else {
      // A mistyped launcher option also lands here and reaches the game without an error.
      options.game_args.push_back(arg);
    }
  }
  if (options.base_url.empty()) return fail("download URL is empty");
  return options;
}

StartupMode startup_mode(const StartupOptions& options) {
  if (options.show_version) return StartupMode::print_version;
  if (options.show_help) return StartupMode::print_help;
  if (options.headless) return StartupMode::headless;
  return StartupMode::window;
}

Result<std::filesystem::path> home_folder(const EnvLookup& env) {
  auto home = env("HOME");
  if (!home || !std::filesystem::path(*home).is_absolute()) return fail("HOME is not set");
  return std::filesystem::path(*home);
}

Result<std::filesystem::path> default_install_root() { return default_install_root(process_environment()); }

}  // namespace launcher
