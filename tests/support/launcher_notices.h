// The notice a failed launcher update leaves on the main screen, for tests
// of the engine and of the window alike.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/build_config.h"

namespace launcher::test {

// The update notice around `explanation`, pointing at the site for the new
// launcher.
inline std::string site_notice(std::string_view explanation) {
  return fmt::format("Couldn't update the launcher: {} You can keep playing; the new launcher is also on {}.",
                     explanation, SITE_HOST);
}

}  // namespace launcher::test
