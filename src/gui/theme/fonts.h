// The window's fonts. ImGui 1.86 draws text from one atlas baked at fixed
// pixel sizes, so every family is baked once at every size the screens use,
// each as one ImFont: the Alegreya subset, its Polish supplement merged in,
// then fallback fonts merged behind for anything else. The fallbacks (the
// system's broad font first, DejaVu Sans or Segoe UI, then its CJK fonts when
// present; see font_files.h) contribute only the
// characters some drawn text needs: `require_glyphs` looks each new character
// up and asks for the atlas to be rebuilt between frames, so a character any
// installed font has never shows as a box.
//
// Sizes are in logical pixels; glyphs are rasterised at size × content scale
// and drawn back at logical size (io.FontGlobalScale = 1 / scale).
//
// Window thread only. An ImFont* (and FontRef) is valid until the next
// rebuild, which happens only between frames: look fonts up every frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace launcher::gui {

enum class Family : std::uint8_t {
  proportional,  // Alegreya Sans Medium
  bold,          // Alegreya Sans Bold
  serif,         // Alegreya ExtraBold
  proportional_italic,
  bold_italic,
  monospace,  // DejaVu Sans Mono (Consolas on Windows) when installed, else ImGui's built-in font
};

// A baked font and the size to draw it at: its line height in logical
// pixels (ImGui's font size), which is larger than the em size asked for.
struct FontRef {
  ImFont* font = nullptr;
  float size = 0;
};

// The five text styles of the type scale.
enum class TextStyle : std::uint8_t { heading, body, button, small, monospace };

// The sizes each family is baked at; a screen that needs another size adds it here.
std::span<const float> baked_sizes(Family family);

// The family baked at `size`, an em size in logical pixels; a size that is
// not baked gets the family's nearest baked font, scaled (slightly blurred).
FontRef font(Family family, float size);
FontRef font(TextStyle style);

// Makes every character of `text` (UTF-8) drawable: characters the baked
// fonts lack are taken from the first fallback font that has them, from the
// next atlas rebuild on. Cheap for text already seen.
void require_glyphs(std::string_view text);

enum class Rasteriser : std::uint8_t { stb_truetype, freetype };

struct FontOptions {
  float content_scale = 1.0f;
  Rasteriser rasteriser = Rasteriser::stb_truetype;
};

// How the atlas of the last bake_fonts came to be.
enum class AtlasOrigin : std::uint8_t { baked, cache };

// Bakes every family at every size into the atlas the window's ImGui context
// is created around (ImGui::CreateContext(&atlas)). Needs no context, so the
// window can bake while the driver sets up OpenGL; nothing else may use the
// fonts meanwhile.
// `atlas_cache`, when given, is a file where a bake is kept for the next start
// with the same fonts, sizes and scale: the bake is taken from it when it
// holds one of the same inputs, and stored in it otherwise (a file that
// cannot be read or written is only a miss; rebuild_fonts never uses it).
ImFontAtlas& bake_fonts(const FontOptions& options, const std::filesystem::path& atlas_cache = {});
AtlasOrigin atlas_origin();
// Makes the baked fonts the current context's: the default font and the
// scale they are drawn at.
void use_fonts();
// Bakes again with the characters text has asked for since (the shell, between frames).
void rebuild_fonts();
// Asks for the next rebuild to rasterise at `content_scale` (the interface
// grew or shrank): text stays crisp at any size, never a baked font stretched.
void set_font_scale(float content_scale);
bool fonts_need_rebuild();
// Changes with every bake and rebuild. Text measured in an earlier
// generation may measure differently now (a character drawn as the
// fallback '?' then has its own glyph), so whatever keeps measurements
// keeps the generation they were made in.
std::uint64_t atlas_generation();
// Drops the atlas, the font files and the bookkeeping; call after destroying
// the ImGui context that shares the atlas.
void release_fonts();

}  // namespace launcher::gui
