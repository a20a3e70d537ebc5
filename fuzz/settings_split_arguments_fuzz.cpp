// Any text as extra launch arguments: splitting must not crash; quoting the
// split arguments again must split back to the same list; and the game's
// argument list must hold "-mmo-real-tune" only at its front.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settings/game_options.h"

namespace {

// Quotes one argument so that the splitter gives it back unchanged:
// backslashes are doubled only where a double quote follows them.
std::string quote(const std::string& argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher::settings;
  if (size == 0) return 0;
  // The first byte picks the looks, the rest is the player's text.
  const std::uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto split = split_extra_arguments(text);
  if (split) {
    std::string requoted;
    for (const auto& argument : *split) {
      if (argument.find('\0') != std::string::npos) std::abort();
      requoted += quote(argument);
      requoted += ' ';
    }
    auto again = split_extra_arguments(requoted);
    if (!again || *again != *split) std::abort();
  }

  GameOptions options{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, ALL_RAIN_MODES[(flags >> 3) & 3], text};
  const std::vector<std::string> passthrough = {"-p", std::string(TUNE_ARGUMENT), "k=v"};
  auto arguments = game_arguments(options, (flags & 0x20) != 0 ? passthrough : std::vector<std::string>{});
  if (!split) {
    // A text that does not split fails the whole list with the same error.
    if (arguments || arguments.error().message() != split.error().message()) std::abort();
  } else if (!arguments) {
    // Only the tune rule may refuse text that splits.
    if (arguments.error().message() != "-mmo-real-tune needs comma-separated key=value pairs") std::abort();
  } else {
    for (std::size_t i = 1; i < arguments->size(); ++i) {
      if ((*arguments)[i] == TUNE_ARGUMENT) std::abort();
    }
  }
  return 0;
}
