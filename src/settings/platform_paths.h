// What each platform gives the settings module: the text form of paths and the
// example shown when the player picks a folder that is not a full path.
// Absolute paths and drive roots are recognised through std::filesystem on
// every platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::settings {

// A full path shown in "choose a full path, like {}".
std::string_view full_path_example();

// The path as UTF-8 text; none when it cannot be represented as such.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

}  // namespace launcher::settings
