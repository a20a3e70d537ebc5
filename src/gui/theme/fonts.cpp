// Sections: baked sizes and coverage; mapped font files; the book (which
// fallback font gives which characters); building the atlas; lookups.
#include "gui/theme/fonts.h"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "core/sha256.h"
#include "core/utf8.h"
#include "gui/assets/assets.h"
#include "gui/theme/atlas_cache.h"
#include "gui/theme/code_points.h"
#include "gui/theme/font_files.h"

// The release build has no FreeType: there stb_truetype rasterises every font
// whatever the options ask for.
#if DUNMARROW_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#endif

namespace launcher::gui {
namespace {

constexpr std::string_view kTarget = "dunmarrow_launcher::gui";

// ---- Baked sizes and coverage --------------------------------------------

constexpr float kProportionalSizes[] = {12.5f, 13, 13.5f, 14, 14.5f, 15, 15.5f, 16, 17.5f, 18};
constexpr float kBoldSizes[] = {12.5f, 14.5f, 15, 15.5f, 16, 17};
constexpr float kSerifSizes[] = {21, 24, 25, 26, 27, 28, 46, 58};
constexpr float kItalicSizes[] = {16};
constexpr float kMonospaceSizes[] = {13};

constexpr std::size_t kFamilyCount = 6;

// What the main subsets cover: printable ASCII, Latin-1 and the typographic
// punctuation, and what the supplements add: the Polish letters.
constexpr ImWchar kSubsetRanges[] = {0x0020, 0x007E, 0x00A0, 0x00FF, 0x2010, 0x2027, 0x2030, 0x203A, 0x20AC,
                                     0x20AC, 0x2122, 0x2122, 0x2190, 0x2193, 0x2212, 0x2212, 0};
constexpr ImWchar kPolishRanges[] = {0x0104, 0x017C, 0};
// Display sizes (the hero title) only ever show fixed English text; the rest
// of the subset would double the atlas.
constexpr ImWchar kDisplayRanges[] = {0x0020, 0x007E, 0};
constexpr float kDisplaySize = 40;
// A character no font has is drawn as ImGui's fallback, '?'. DejaVu's U+FFFD
// would do as well, but every font's lookup table would then reach U+FFFD.

struct Face {
  std::span<const unsigned char> main;
  std::span<const unsigned char> polish;
};

Face face_of(Family family) {
  switch (family) {
    case Family::proportional:
      return {assets::font_sans_500(), assets::font_sans_500_pl()};
    case Family::bold:
      return {assets::font_sans_700(), assets::font_sans_700_pl()};
    case Family::serif:
      return {assets::font_serif_800(), assets::font_serif_800_pl()};
    case Family::proportional_italic:
      return {assets::font_sans_500_italic(), assets::font_sans_500_italic_pl()};
    case Family::bold_italic:
      return {assets::font_sans_700_italic(), assets::font_sans_700_italic_pl()};
    case Family::monospace:
      break;
  }
  return {};
}

constexpr std::array<Family, 5> kAlegreyaFamilies = {Family::proportional, Family::bold, Family::serif,
                                                     Family::proportional_italic, Family::bold_italic};

// ---- Font data shared with the atlas ------------------------------------

// ImGui 1.86 copies every font file it does not own, once per font added:
// DejaVu merged into two dozen baked sizes would cost 20 MB. Instead the atlas
// "owns" the embedded and mapped files, and ImGui's free leaves them alone.
struct SharedRange {
  const void* begin;
  const void* end;
};
std::vector<SharedRange> g_shared;

bool is_shared(const void* p) {
  for (const SharedRange& r : g_shared) {
    if (p >= r.begin && p < r.end) return true;
  }
  return false;
}

void share(std::span<const unsigned char> bytes) {
  if (!is_shared(bytes.data())) g_shared.push_back({bytes.data(), bytes.data() + bytes.size()});
}

void unshare(std::span<const unsigned char> bytes) {
  std::erase_if(g_shared, [&](const SharedRange& r) { return r.begin == bytes.data(); });
}

// ImGui's own allocation is malloc and free; these keep that, minus the shared files.
void* imgui_alloc(std::size_t size, void*) { return std::malloc(size); }
void imgui_free(void* p, void*) {
  if (p != nullptr && !is_shared(p)) std::free(p);
}

// A font file as stb_truetype sees it, for asking which characters it has.
struct FontFile {
  std::span<const unsigned char> bytes;
  int face = 0;
  stbtt_fontinfo info{};

  bool load(std::span<const unsigned char> data, int face_index) {
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    int offset = stbtt_GetFontOffsetForIndex(data.data(), face_index);
    if (offset < 0 || stbtt_InitFont(&info, data.data(), offset) == 0) return false;
    bytes = data;
    face = face_index;
    return true;
  }
  bool has(unsigned int c) const { return stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0; }
};

// ImGui bakes a font at a "pixel height" that each rasteriser measures from
// the face's line metrics (stb_truetype: hhea ascent - descent; FreeType: the
// face's ascender - descender, which follows the OS/2 typographic metrics when
// the font asks for them). The screens give sizes as em sizes, so this is the
// pixel height of one em.
float height_per_em(std::span<const unsigned char> bytes, int face, [[maybe_unused]] Rasteriser rasteriser) {
#if DUNMARROW_FREETYPE
  if (rasteriser == Rasteriser::freetype) {
    FT_Library library = nullptr;
    FT_Face ft_face = nullptr;
    float ratio = 1.0f;
    if (FT_Init_FreeType(&library) == 0) {
      if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), face, &ft_face) == 0) {
        if (ft_face->units_per_EM > 0) {
          ratio = static_cast<float>(ft_face->ascender - ft_face->descender) / ft_face->units_per_EM;
        }
        FT_Done_Face(ft_face);
      }
      FT_Done_FreeType(library);
    }
    return ratio;
  }
#endif
  FontFile file;
  if (!file.load(bytes, face)) return 1.0f;
  const float em = stbtt_ScaleForMappingEmToPixels(&file.info, 1.0f);
  const float height = stbtt_ScaleForPixelHeight(&file.info, 1.0f);
  return height > 0 ? em / height : 1.0f;
}

// ---- The book ------------------------------------------------------------

struct Fallback {
  std::unique_ptr<MappedFile> mapping;
  FontFile file;
  std::vector<ImWchar> characters;  // sorted: what this font gives
  std::vector<ImWchar> ranges;      // the same as ImGui glyph ranges, rebuilt with the atlas
  float height_per_em = 1.0f;
};

struct Book {
  FontOptions options;
  std::vector<Fallback> fallbacks;
  std::unique_ptr<MappedFile> monospace_mapping;
  std::vector<ImWchar> monospace_ranges;
  float monospace_height_per_em = 1.0f;
  std::array<float, kAlegreyaFamilies.size()> height_per_em{};  // of each family's main file
  std::array<FontFile, kAlegreyaFamilies.size() * 2> subsets;   // main and supplement per family
  std::bitset<0x10000> seen;  // characters already placed (or known to be missing everywhere)
  std::array<std::vector<ImFont*>, kFamilyCount> fonts;  // parallel to baked_sizes
  bool dirty = false;
  std::filesystem::path atlas_cache;  // of the last bake_fonts; empty for none
  std::unordered_map<const void*, std::string> digests;  // of the font data that is not a mapped file
  ImFontAtlas atlas;  // shared by the window's ImGui context, which must go first
};

std::unique_ptr<Book> g_book;
// Counts the atlas's builds for the program's whole run, across books.
std::uint64_t g_atlas_generation = 0;
AtlasOrigin g_atlas_origin = AtlasOrigin::baked;

bool alegreya_has_everywhere(const Book& book, unsigned int c) {
  for (std::size_t i = 0; i < kAlegreyaFamilies.size(); ++i) {
    if (!book.subsets[2 * i].has(c) && !book.subsets[2 * i + 1].has(c)) return false;
  }
  return true;
}

// Places one character: nothing to do when every family has it; otherwise
// the first fallback that has it gives it from the next build on.
void place(Book& book, unsigned int c) {
  if (c >= book.seen.size() || book.seen.test(c)) return;
  book.seen.set(c);
  if (c < 0x20 || alegreya_has_everywhere(book, c)) return;
  for (Fallback& fallback : book.fallbacks) {
    if (!fallback.file.has(c)) continue;
    auto at = std::lower_bound(fallback.characters.begin(), fallback.characters.end(), c);
    fallback.characters.insert(at, static_cast<ImWchar>(c));
    book.dirty = true;
    return;
  }
}

void place_ranges(Book& book, const ImWchar* ranges) {
  for (const ImWchar* r = ranges; r[0] != 0; r += 2) {
    for (unsigned int c = r[0]; c <= r[1]; ++c) place(book, c);
  }
}

std::vector<ImWchar> to_ranges(const std::vector<ImWchar>& characters) {
  std::vector<ImWchar> ranges;
  for (std::size_t i = 0; i < characters.size();) {
    std::size_t j = i;
    while (j + 1 < characters.size() && characters[j + 1] == characters[j] + 1) ++j;
    ranges.push_back(characters[i]);
    ranges.push_back(characters[j]);
    i = j + 1;
  }
  ranges.push_back(0);
  return ranges;
}

std::unique_ptr<Book> make_book(const FontOptions& options) {
  auto book = std::make_unique<Book>();
  book->options = options;
  for (std::size_t i = 0; i < kAlegreyaFamilies.size(); ++i) {
    Face face = face_of(kAlegreyaFamilies[i]);
    // The subsets are part of the program; a file stb_truetype cannot read
    // is a broken build.
    if (!book->subsets[2 * i].load(face.main, 0) || !book->subsets[2 * i + 1].load(face.polish, 0)) {
      log::error(kTarget, "embedded font {} cannot be read", static_cast<int>(kAlegreyaFamilies[i]));
      std::abort();
    }
  }
  for (const FallbackFile& f : fallback_font_files()) {
    auto mapping = MappedFile::open(f.path);
    if (!mapping) continue;
    Fallback fallback;
    if (!fallback.file.load(mapping->bytes(), f.face)) {
      log::warn(kTarget, "fallback font {} cannot be read", path_text(f.path));
      continue;
    }
    fallback.mapping = std::move(mapping);
    book->fallbacks.push_back(std::move(fallback));
  }
  if (book->fallbacks.empty()) {
    log::warn(kTarget, "no fallback font found; characters outside the Alegreya subsets show as '?'");
  }
  book->monospace_mapping = MappedFile::open(monospace_font_file());
  for (FontFile& subset : book->subsets) share(subset.bytes);
  for (Fallback& fallback : book->fallbacks) share(fallback.mapping->bytes());
  if (book->monospace_mapping) share(book->monospace_mapping->bytes());
  place_ranges(*book, kSubsetRanges);
  place_ranges(*book, kPolishRanges);
  return book;
}

// ---- Building the atlas --------------------------------------------------

std::span<const float> sizes_of(Family family) {
  switch (family) {
    case Family::proportional:
      return kProportionalSizes;
    case Family::bold:
      return kBoldSizes;
    case Family::serif:
      return kSerifSizes;
    case Family::proportional_italic:
    case Family::bold_italic:
      return kItalicSizes;
    case Family::monospace:
      return kMonospaceSizes;
  }
  return {};
}

// `em` is the size in pixels of one em; `height_per_em` the file's own ratio.
ImFontConfig config_for(std::span<const unsigned char> bytes, int face, float em, float height_per_em, bool merge,
                        const ImWchar* ranges, std::string_view name) {
  const float pixels = em * height_per_em;
  ImFontConfig config;
  config.FontData = const_cast<unsigned char*>(bytes.data());
  config.FontDataSize = static_cast<int>(bytes.size());
  // Shared, not copied (see SharedRange): ImGui's free skips these bytes.
  config.FontDataOwnedByAtlas = true;
  config.FontNo = face;
  config.SizePixels = pixels;
  config.MergeMode = merge;
  config.GlyphRanges = ranges;
  // Sub-pixel positioning pays off only for small text; large text would
  // triple its atlas space for nothing.
  config.OversampleH = 1;
  config.OversampleV = 1;
  fmt::format_to_n(config.Name, sizeof(config.Name) - 1, "{} {:g}px", name, em);
  return config;
}

void add_fallbacks(ImFontAtlas& atlas, Book& book, float em) {
  for (Fallback& fallback : book.fallbacks) {
    if (fallback.characters.empty()) continue;
    ImFontConfig config = config_for(fallback.file.bytes, fallback.file.face, em, fallback.height_per_em, true,
                                     fallback.ranges.data(), "fallback");
    atlas.AddFont(&config);
  }
}

ImFont* add_family_font(ImFontAtlas& atlas, Book& book, Family family, float em) {
  ImFont* font = nullptr;
  if (family == Family::monospace) {
    if (book.monospace_mapping) {
      ImFontConfig config = config_for(book.monospace_mapping->bytes(), 0, em, book.monospace_height_per_em, false,
                                       book.monospace_ranges.data(), "mono");
      font = atlas.AddFont(&config);
    } else {
      ImFontConfig config;
      config.SizePixels = em;
      font = atlas.AddFontDefault(&config);
    }
  } else {
    Face face = face_of(family);
    const float ratio = book.height_per_em[static_cast<std::size_t>(family)];
    const char* name = family == Family::serif ? "serif" : family == Family::bold ? "bold" : "sans";
    if (em >= kDisplaySize) {
      ImFontConfig main = config_for(face.main, 0, em, ratio, false, kDisplayRanges, name);
      return atlas.AddFont(&main);
    }
    ImFontConfig main = config_for(face.main, 0, em, ratio, false, kSubsetRanges, name);
    font = atlas.AddFont(&main);
    // The supplement shares the main file's metrics.
    ImFontConfig polish = config_for(face.polish, 0, em, ratio, true, kPolishRanges, name);
    atlas.AddFont(&polish);
  }
  add_fallbacks(atlas, book, em);
  return font;
}

// What stands for a font's file in the atlas's key: a system file's identity
// (path, size, time), the digest of anything else (the embedded subsets,
// ImGui's own font).
std::string source_of(Book& book, const ImFontConfig& config) {
  for (const Fallback& fallback : book.fallbacks) {
    if (fallback.mapping->bytes().data() == config.FontData) return "file " + fallback.mapping->identity();
  }
  if (book.monospace_mapping && book.monospace_mapping->bytes().data() == config.FontData) {
    return "file " + book.monospace_mapping->identity();
  }
  auto [at, added] = book.digests.try_emplace(config.FontData);
  if (added) {
    at->second = sha256_hex(std::as_bytes(
        std::span(static_cast<const unsigned char*>(config.FontData), static_cast<std::size_t>(config.FontDataSize))));
  }
  return "data " + at->second;
}

// What the bake follows from besides the fonts added: the scale and each family's sizes.
std::string key_inputs(const Book& book) {
  std::string text = fmt::format("scale {:a} rasteriser {}", book.options.content_scale,
                                 static_cast<int>(book.options.rasteriser));
  for (std::size_t f = 0; f < kFamilyCount; ++f) {
    text += fmt::format(" family {}:", f);
    for (float size : sizes_of(static_cast<Family>(f))) text += fmt::format(" {:a}", size);
  }
  return text;
}

void build_atlas(Book& book, bool through_cache) {
  ImFontAtlas& atlas = book.atlas;
  const std::filesystem::path& cache = book.atlas_cache;
  std::string key;
  if (through_cache && !cache.empty()) {
    key = atlas_key(atlas, key_inputs(book), [&](const ImFontConfig& c) { return source_of(book, c); });
    if (load_atlas(cache, key, atlas)) {
      g_atlas_origin = AtlasOrigin::cache;
      return;
    }
  }
  if (!atlas.Build()) {
    log::error(kTarget, "the font atlas could not be built");
    std::abort();
  }
  g_atlas_origin = AtlasOrigin::baked;
  if (key.empty()) return;
  if (Status saved = save_atlas(cache, key, atlas); !saved) {
    log::warn(kTarget, "the font atlas could not be kept in {}: {}", path_text(cache), saved.error().chain_text());
  }
}

void build(Book& book, bool through_cache) {
  ImFontAtlas& atlas = book.atlas;
  atlas.Clear();
  for (Fallback& fallback : book.fallbacks) fallback.ranges = to_ranges(fallback.characters);
  book.monospace_ranges.assign(std::begin(kSubsetRanges), std::end(kSubsetRanges) - 1);
  book.monospace_ranges.insert(book.monospace_ranges.end(), {0x0100, 0x017F, 0});

  const Rasteriser rasteriser = book.options.rasteriser;
  for (std::size_t i = 0; i < kAlegreyaFamilies.size(); ++i) {
    book.height_per_em[i] = height_per_em(face_of(kAlegreyaFamilies[i]).main, 0, rasteriser);
  }
  for (Fallback& fallback : book.fallbacks) {
    fallback.height_per_em = height_per_em(fallback.file.bytes, fallback.file.face, rasteriser);
  }
  if (book.monospace_mapping)
    book.monospace_height_per_em = height_per_em(book.monospace_mapping->bytes(), 0, rasteriser);
#if DUNMARROW_FREETYPE
  atlas.FontBuilderIO = rasteriser == Rasteriser::freetype ? ImGuiFreeType::GetBuilderForFreeType() : nullptr;
#else
  atlas.FontBuilderIO = nullptr;
#endif
  atlas.FontBuilderFlags = 0;
  // One pixel of padding is enough without mipmaps and keeps the atlas small.
  atlas.TexGlyphPadding = 1;
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  const float scale = book.options.content_scale;
  for (std::size_t f = 0; f < kFamilyCount; ++f) {
    auto family = static_cast<Family>(f);
    book.fonts[f].clear();
    for (float size : sizes_of(family)) book.fonts[f].push_back(add_family_font(atlas, book, family, size * scale));
  }
  build_atlas(book, through_cache);
  book.dirty = false;
  ++g_atlas_generation;
}

}  // namespace

// ---- Lookups -------------------------------------------------------------

std::span<const float> baked_sizes(Family family) { return sizes_of(family); }

FontRef font(Family family, float size) {
  IM_ASSERT(g_book && "the fonts are baked before the first frame");
  const auto& sizes = sizes_of(family);
  const auto& fonts = g_book->fonts[static_cast<std::size_t>(family)];
  std::size_t best = 0;
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    if (std::abs(sizes[i] - size) < std::abs(sizes[best] - size)) best = i;
  }
  ImFont* baked = fonts[best];
  // ImGui draws at a line height; the baked one, in logical pixels, scaled
  // when the size asked for is not baked.
  return {baked, baked->FontSize / g_book->options.content_scale * (size / sizes[best])};
}

FontRef font(TextStyle style) {
  switch (style) {
    case TextStyle::heading:
      return font(Family::serif, 26);
    case TextStyle::body:
      return font(Family::proportional, 16);
    case TextStyle::button:
      return font(Family::bold, 15);
    case TextStyle::small:
      return font(Family::proportional, 13);
    case TextStyle::monospace:
      return font(Family::monospace, 13);
  }
  return font(Family::proportional, 16);
}

void require_glyphs(std::string_view text) {
  if (!g_book) return;
  for_each_code_point(text, [](unsigned int c) { place(*g_book, c); });
}

ImFontAtlas& bake_fonts(const FontOptions& options, const std::filesystem::path& atlas_cache) {
  ImGui::SetAllocatorFunctions(imgui_alloc, imgui_free);
  if (!g_book) g_book = make_book(options);
  g_book->options = options;
  g_book->atlas_cache = atlas_cache;
  build(*g_book, true);
  return g_book->atlas;
}

AtlasOrigin atlas_origin() { return g_atlas_origin; }

void use_fonts() {
  IM_ASSERT(g_book && ImGui::GetIO().Fonts == &g_book->atlas && "the context shares the baked atlas");
  ImGuiIO& io = ImGui::GetIO();
  io.FontGlobalScale = 1.0f / g_book->options.content_scale;
  io.FontDefault = font(TextStyle::body).font;
}

void rebuild_fonts() {
  if (!g_book) return;
  build(*g_book, false);
  use_fonts();
}

void set_font_scale(float content_scale) {
  if (!g_book || g_book->options.content_scale == content_scale) return;
  g_book->options.content_scale = content_scale;
  g_book->dirty = true;
}

bool fonts_need_rebuild() { return g_book && g_book->dirty; }

std::uint64_t atlas_generation() { return g_atlas_generation; }

void release_fonts() {
  if (!g_book) return;
  g_book->atlas.Clear();  // while ImGui's free still knows the files are shared
  // The embedded subsets stay shared: they live as long as the program.
  for (Fallback& fallback : g_book->fallbacks) unshare(fallback.mapping->bytes());
  if (g_book->monospace_mapping) unshare(g_book->monospace_mapping->bytes());
  g_book.reset();
}

}  // namespace launcher::gui
