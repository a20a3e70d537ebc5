/*
 * Turns the stored game options into the argument list passed to the game, and reads those options
 * from parsed JSON. The stored text is first split into arguments; the tune values of the
 * switched-on looks, that text and the pass-through arguments are then gathered into one list and
 * joined with commas. The remaining arguments follow in their own order. Nothing is kept between
 * calls, and the first error ends the work without a partial result.
 */
#include "settings/game_options.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace launcher::settings {
namespace {

constexpr std::string_view kNulMessage = "Launch arguments cannot contain a NUL character";
constexpr std::string_view kOpenQuoteMessage = "Close the double quote in Extra launch arguments";
constexpr std::string_view kTuneValueMessage = "-mmo-real-tune needs comma-separated key=value pairs";

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves every "-mmo-real-tune VALUE" pair of `arguments` into `tunes`, keeping
// the other arguments in order.
Status take_tune_entries(std::vector<std::string>& arguments, std::vector<std::string>& tunes) {
  // On failure `arguments` is left with some strings already moved out, so a caller must drop it,
  // as game_arguments does with its local copies.
  std::vector<std::string> kept;
  kept.reserve(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != TUNE_ARGUMENT) {
      kept.push_back(std::move(arguments[i]));
      continue;
    }
    if (i + 1 >= arguments.size()) return fail(std::string(kTuneValueMessage));
    std::string& value = arguments[i + 1];
    // A value starting with "-" is most likely the next option, which would
    // otherwise be swallowed silently.
    if (value.empty() || value.front() == '-' || !is_valid_utf8(value)) {
      return fail(std::string(kTuneValueMessage));
    }
    // The value is kept whole: "a=1,b=2" stays one entry, and its key=value form is not checked
    // here.
    tunes.push_back(std::move(value));
    ++i;
  }
  arguments = std::move(kept);
  return {};
}

}  // namespace

std::string_view rain_mode_name(RainMode mode) {
  switch (mode) {
    case RainMode::off:
      return "off";
    case RainMode::scheduled:
      return "scheduled";
    case RainMode::light:
      return "light";
    case RainMode::heavy:
      return "heavy";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "off";
}

std::optional<RainMode> rain_mode_from_name(std::string_view name) {
  // Searching through rain_mode_name keeps both directions in step; the match is exact, so "Light"
  // finds nothing.
  for (RainMode mode : ALL_RAIN_MODES) {
    if (rain_mode_name(mode) == name) return mode;
  }
  return std::nullopt;
}

std::string_view rain_tune_entry(RainMode mode) {
  switch (mode) {
    case RainMode::off:
      return "";
    case RainMode::scheduled:
      return "weather=1,rain=-1";
    case RainMode::light:
      return "weather=0,rain=0.35";
    case RainMode::heavy:
      return "weather=0,rain=1";
  }
  return "";
}

Result<GameOptions> read_game_options(const json::Value& value) {
  auto record = json::Record::open(
      value, {"realistic_characters", "realistic_creatures", "capes", "rain", "extra_arguments"}, "struct GameOptions");
  if (!record) return fail(record.error());

  GameOptions options;
  // Present fields must have their exact type; null is not a boolean or a string.
  for (auto [name, target] :
       {std::pair{"realistic_characters", &options.realistic_characters},
        std::pair{"realistic_creatures", &options.realistic_creatures}, std::pair{"capes", &options.capes}}) {
    if (const json::Value* v = record->find(name)) {
      auto b = json::to_bool(*v, name);
      if (!b) return fail(b.error());
      *target = *b;
    }
  }
  if (const json::Value* v = record->find("rain")) {
    auto name = json::to_string(*v, "rain");
    if (!name) return fail(name.error());
    auto mode = rain_mode_from_name(*name);
    if (!mode) {
      // The names are spelled out here, so a new mode must be added to this text as well as to
      // ALL_RAIN_MODES.
      return fail(fmt::format("unknown variant `{}`, expected one of `off`, `scheduled`, `light`, `heavy`", *name));
    }
    options.rain = *mode;
  }
  if (const json::Value* v = record->find("extra_arguments")) {
    auto text = json::to_string(*v, "extra_arguments");
    if (!text) return fail(text.error());
    options.extra_arguments = std::move(*text);
  }
  return options;
}

Result<std::vector<std::string>> split_extra_arguments(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail(std::string(kNulMessage));

  // Bytes are walked one by one: every byte the rules react to is ASCII, and
  // ASCII bytes never occur inside a multi-byte UTF-8 sequence.
  std::vector<std::string> arguments;
  std::string current;
  // Tells an empty argument from none at all: `a "" b` gives three arguments, the middle one
  // empty, though `current` holds nothing there.
  bool started = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      std::size_t run = 0;
      while (i < text.size() && text[i] == '\\') {
        ++run;
        ++i;
      }
      started = true;
      // Three backslashes and a quote give one backslash and a literal quote; two give one
      // backslash, and the quote opens or closes a group.
      if (i < text.size() && text[i] == '"') {
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current.push_back('"');
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // Without a quote after them backslashes are ordinary, so `C:\Games` comes through
        // unchanged.
        current.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      started = true;
    } else if (!quoted && is_separator(c)) {
      if (started) {
        arguments.push_back(std::move(current));
        // A moved-from string has unspecified contents, so it is emptied before the next argument.
        current.clear();
        started = false;
      }
    } else {
      current.push_back(c);
      started = true;
    }
    ++i;
  }
  if (quoted) return fail(std::string(kOpenQuoteMessage));
  // The last argument has no separator after it to push it.
  if (started) arguments.push_back(std::move(current));
  return arguments;
}

Result<std::vector<std::string>> game_arguments(const GameOptions& options, std::span<const std::string> passthrough) {
  auto extra = split_extra_arguments(options.extra_arguments);
  if (!extra) return fail(extra.error());

  std::vector<std::string> tunes;
  if (options.realistic_characters) tunes.emplace_back("characters=1");
  if (options.realistic_creatures) tunes.emplace_back("creatures=1");
  if (options.capes) tunes.emplace_back("cloth=1");
  // Off has an empty entry, which would leave a stray comma in the joined value.
  if (options.rain != RainMode::off) tunes.emplace_back(rain_tune_entry(options.rain));

  std::vector<std::string> passed(passthrough.begin(), passthrough.end());
  // The player's entries go before the pass-through ones, the reverse of the order of the plain
  // arguments below. With capes on, extra text `-mmo-real-tune a=1 -x` and pass-through
  // `-mmo-real-tune b=2`, the value is "cloth=1,a=1,b=2", followed by `-x`. Repeated keys are all
  // kept.
  if (auto s = take_tune_entries(*extra, tunes); !s) return fail(s.error());
  if (auto s = take_tune_entries(passed, tunes); !s) return fail(s.error());

  std::vector<std::string> result;
  result.reserve(2 + passed.size() + extra->size());
  if (!tunes.empty()) {
    result.emplace_back(TUNE_ARGUMENT);
    std::string joined;
    for (const auto& entry : tunes) {
      if (!joined.empty()) joined.push_back(',');
      joined += entry;
    }
    result.push_back(std::move(joined));
  }
  for (auto& a : passed) result.push_back(std::move(a));
  for (auto& a : *extra) result.push_back(std::move(a));
  return result;
}

}  // namespace launcher::settings
