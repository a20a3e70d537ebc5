// The player's optional looks of the game and extra command-line arguments,
// and their translation into the game's argument list.
//
// Every look travels in one "-mmo-real-tune" argument whose value is a
// comma-separated list of key=value pairs; the player may add pairs of their
// own with the same argument, and everything is merged into one
// "-mmo-real-tune" at the front of the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json_record.h"

namespace launcher::settings {

inline constexpr std::string_view TUNE_ARGUMENT = "-mmo-real-tune";

// Stored by name; the numeric values are the order shown to the player.
enum class RainMode : std::uint8_t { off = 0, scheduled = 1, light = 2, heavy = 3 };

inline constexpr RainMode ALL_RAIN_MODES[] = {RainMode::off, RainMode::scheduled, RainMode::light, RainMode::heavy};

// "off", "scheduled", "light" or "heavy".
std::string_view rain_mode_name(RainMode mode);
std::optional<RainMode> rain_mode_from_name(std::string_view name);
// The entry the mode adds to the tune list ("weather=0,rain=1"), empty for off.
std::string_view rain_tune_entry(RainMode mode);

// Fields in the order they are written to the settings file.
struct GameOptions {
  bool realistic_characters = false;
  bool realistic_creatures = false;
  bool capes = false;
  RainMode rain = RainMode::off;
  std::string extra_arguments;  // typed by the player, split by split_extra_arguments
  bool operator==(const GameOptions&) const = default;
};

// Reads the `game_options` value of the settings file: every field may be
// absent; an unknown `rain` name or a wrongly typed field fails.
Result<GameOptions> read_game_options(const json::Value& value);

// Splits the player's text into arguments: white space separates, double
// quotes group and vanish, and backslashes escape only before a double quote
// (n backslashes then a quote give n/2 backslashes, and the quote is literal
// when n is odd). Fails on a NUL character or an unclosed double quote.
Result<std::vector<std::string>> split_extra_arguments(std::string_view text);

// The game's full argument list (without the executable): the merged
// "-mmo-real-tune" first when there is any tune entry, then the pass-through
// arguments, then the extra arguments, each "-mmo-real-tune" pair taken out of
// the latter two. Fails with the splitter's error or when a "-mmo-real-tune"
// has no usable value.
Result<std::vector<std::string>> game_arguments(const GameOptions& options, std::span<const std::string> passthrough);

}  // namespace launcher::settings
