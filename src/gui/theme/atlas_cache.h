// A baked font atlas kept in a file, so a later start with the same fonts
// skips the baking: the atlas's pixels, its packed rectangles and every
// font's metrics and glyphs, under a key that names everything they follow
// from. The file is checked whole before any of it is used (its size, a
// digest over its contents, every count and rectangle against the atlas it
// is loaded into), so a damaged or foreign file is only a miss.
#pragma once

#include <imgui.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace launcher::gui {

// The key of building `atlas` as it stands: fonts added, not yet built. A
// digest of the builder and the atlas's settings; of each font added, its
// settings, glyph ranges and `source(config)`, which stands for the contents
// of its font file; and of `inputs`, what the caller bakes from (the sizes and
// the content scale), so a change of any of them is a miss.
using FontSource = std::function<std::string(const ImFontConfig& config)>;
std::string atlas_key(const ImFontAtlas& atlas, std::string_view inputs, const FontSource& source);

// Gives `atlas` (fonts added as when `key` was made, not built) the build
// stored in `path` when that file holds a build under `key` that fits the
// atlas. False when the file is missing, holds another key, or is damaged,
// too large or does not fit; the atlas is then untouched.
bool load_atlas(const std::filesystem::path& path, std::string_view key, ImFontAtlas& atlas);

// Stores the built `atlas` under `key` in `path`, creating its folder and
// replacing any file there in one step.
Status save_atlas(const std::filesystem::path& path, std::string_view key, const ImFontAtlas& atlas);

}  // namespace launcher::gui
