// Sections: the key; the file's form (writing and checked reading); loading
// and saving.
//
// The file: "DMATLAS1", the key (64 hexadecimal digits), the atlas (texture
// size, its UV constants, the packed rectangles), each font (metrics, special
// characters, glyphs), the coverage pixels, and last the SHA-256 (64
// hexadecimal digits) of everything before it. Numbers are little-endian;
// floats go as their bits.
#include "gui/theme/atlas_cache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/atomic_file.h"
#include "core/sha256.h"
#include "core/unique_fd.h"

namespace launcher::gui {
namespace {

// Turns a built ImGui font atlas into one block of bytes and back, so that a bake can be replaced
// by reading a file. The key is computed while the fonts are only added; a load is then tried
// under it, and a fresh bake is saved under it. Loading parses and checks everything into a
// StoredAtlas before the live atlas is changed, and the stored pixels stay a view of the file's
// buffer until they are copied. Fields carry no names or tags, so the writing and reading sides
// must keep the same order and widths and change together.
static_assert(std::endian::native == std::endian::little, "the atlas file is written as the machine holds it");

constexpr std::string_view kMagic = "DMATLAS1";
constexpr std::size_t kDigestLength = 64;
// Far above any atlas the screens need (about 1.5 MB at scale 1, four times
// that at scale 2), and small enough that a damaged size never costs much.
constexpr std::uint64_t kMaxFileBytes = 64ull << 20;
constexpr int kMaxTextureSide = 16384;
constexpr std::uint32_t kMaxCustomRects = 64;
// ImGui's lookup tables index glyphs with 16 bits, 0xFFFF being "none".
constexpr std::uint32_t kMaxGlyphsPerFont = 0xFFFE;

// ---- The key --------------------------------------------------------------

class KeyWriter {
 public:
  // Hashes the value's bytes as they lie in memory. A type with padding would bring indeterminate
  // bytes into the key, so structures that have any must go in field by field.
  template <typename T>
  void value(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    sha_.update(&v, sizeof v);
  }
  // The length goes in first so that neighbouring texts cannot run together: "ab" then "c" hashes
  // differently from "a" then "bc".
  void text(std::string_view t) {
    value(static_cast<std::uint64_t>(t.size()));
    sha_.update(t.data(), t.size());
  }
  std::string finish() { return sha_.finish_hex(); }

 private:
  Sha256 sha_;
};

// ---- The file's form --------------------------------------------------------

class FileWriter {
 public:
  template <typename T>
  void value(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const char*>(&v);
    out_.append(p, sizeof v);
  }
  void bytes(const void* data, std::size_t size) { out_.append(static_cast<const char*>(data), size); }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// Reads the file's fields in order; any read past the end fails every later one.
class FileReader {
 public:
  explicit FileReader(std::span<const char> data) : data_(data) {}
  template <typename T>
  std::optional<T> value() {
    static_assert(std::is_trivially_copyable_v<T>);
    // `at_` never passes the end, so the subtraction cannot wrap.
    if (!ok_ || data_.size() - at_ < sizeof(T)) {
      ok_ = false;
      return std::nullopt;
    }
    T v;
    // Copied rather than cast, because the fields are packed without padding: after the 8-byte
    // magic, the 64-byte key, two 4-byte sizes and a 1-byte flag, the first ImVec2 starts at
    // offset 81.
    std::memcpy(&v, data_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  // Gives a view into the buffer, not a copy, so the result is valid only while that buffer lives.
  std::optional<std::span<const char>> bytes(std::size_t size) {
    if (!ok_ || data_.size() - at_ < size) {
      ok_ = false;
      return std::nullopt;
    }
    std::span<const char> part = data_.subspan(at_, size);
    at_ += size;
    return part;
  }
  bool at_end() const { return ok_ && at_ == data_.size(); }

 private:
  std::span<const char> data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct StoredGlyph {
  std::uint32_t codepoint;
  std::uint8_t flags;  // 1: colored, 2: visible
  float advance, x0, y0, x1, y1, u0, v0, u1, v1;
};

struct StoredFont {
  std::int32_t config;  // the index in the atlas's ConfigData of its first source
  std::int16_t config_count;
  float size, ascent, descent;
  std::int32_t surface;
  std::uint32_t fallback, ellipsis, dot;
  std::vector<StoredGlyph> glyphs;
};

struct StoredAtlas {
  int width = 0, height = 0;
  bool colors = false;
  ImVec2 uv_scale, uv_white;
  ImVec4 uv_lines[IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1];
  std::int32_t pack_cursors = -1, pack_lines = -1;
  std::vector<ImFontAtlasCustomRect> rects;
  std::vector<StoredFont> fonts;
  // Views the file's buffer, which must stay alive until apply has copied from it.
  std::span<const char> pixels;
};

bool finite(float f) { return std::isfinite(f); }
bool finite(ImVec2 v) { return finite(v.x) && finite(v.y); }
bool finite(ImVec4 v) { return finite(v.x) && finite(v.y) && finite(v.z) && finite(v.w); }
// A NaN fails the comparisons and so counts as outside.
bool unit(float f) { return f >= 0.0f && f <= 1.0f; }

// Whether `code` fits the ImWchar this build of ImGui uses.
bool fits_char(std::uint32_t code) { return code <= IM_UNICODE_CODEPOINT_MAX; }

std::optional<StoredFont> read_font(FileReader& in) {
  StoredFont font;
  // Declarators in one declaration are initialised from left to right, so several reads on one
  // line still follow the file's order.
  auto config = in.value<std::int32_t>();
  auto count = in.value<std::int16_t>();
  auto size = in.value<float>(), ascent = in.value<float>(), descent = in.value<float>();
  auto surface = in.value<std::int32_t>();
  auto fallback = in.value<std::uint32_t>(), ellipsis = in.value<std::uint32_t>(), dot = in.value<std::uint32_t>();
  auto glyphs = in.value<std::uint32_t>();
  // The count is the last field of the font's header, so its presence proves that the reads before
  // it succeeded and may be dereferenced. The limit also bounds the reserve below, which is made
  // before any glyph has been read.
  if (!glyphs || *glyphs > kMaxGlyphsPerFont) return std::nullopt;
  // Filled by position: the order here must match the order of StoredFont's fields.
  font = {*config, *count, *size, *ascent, *descent, *surface, *fallback, *ellipsis, *dot, {}};
  if (!finite(font.size) || !finite(font.ascent) || !finite(font.descent) || !fits_char(font.fallback)) {
    return std::nullopt;
  }
  // The ellipsis and dot may be "none" (all bits set in ImWchar).
  const std::uint32_t none = static_cast<ImWchar>(-1);
  // With a 16-bit ImWchar "none" is 0xFFFF, which fits anyway; with a 32-bit one it is 0xFFFFFFFF,
  // above the highest code point, and needs the separate test.
  if ((!fits_char(font.ellipsis) && font.ellipsis != none) || (!fits_char(font.dot) && font.dot != none)) {
    return std::nullopt;
  }
  font.glyphs.reserve(*glyphs);
  for (std::uint32_t i = 0; i < *glyphs; ++i) {
    StoredGlyph g{};
    auto code = in.value<std::uint32_t>();
    auto flags = in.value<std::uint8_t>();
    float* fields[] = {&g.advance, &g.x0, &g.y0, &g.x1, &g.y1, &g.u0, &g.v0, &g.u1, &g.v1};
    // A failed read becomes NaN, so the finite check below refuses a truncated glyph and a damaged
    // one alike.
    for (float* f : fields) *f = in.value<float>().value_or(NAN);
    if (!code || !flags || !fits_char(*code) || *flags > 3) return std::nullopt;
    g.codepoint = *code;
    g.flags = *flags;
    for (float* f : fields) {
      if (!finite(*f)) return std::nullopt;
    }
    if (!unit(g.u0) || !unit(g.v0) || !unit(g.u1) || !unit(g.v1)) return std::nullopt;
    font.glyphs.push_back(g);
  }
  return font;
}

// Parses and checks a whole file against `key` and the atlas it is for.
std::optional<StoredAtlas> read_atlas(std::span<const char> file, std::string_view key, const ImFontAtlas& atlas) {
  // At least 8 + 2 * 64 = 136 bytes, which keeps the subtraction below from wrapping and leaves
  // room for the magic and key in the body.
  if (file.size() < kMagic.size() + 2 * kDigestLength) return std::nullopt;
  const std::span<const char> body = file.first(file.size() - kDigestLength);
  const std::string_view stored_digest(file.data() + body.size(), kDigestLength);
  // Compared before any field is parsed, so a cut or altered file ends here. A match shows only
  // that the bytes are those that were digested; whether they fit this atlas is for the checks
  // below.
  if (sha256_hex(std::as_bytes(body)) != stored_digest) return std::nullopt;

  FileReader in(body);
  auto magic = in.bytes(kMagic.size());
  auto stored_key = in.bytes(kDigestLength);
  if (!stored_key || std::string_view(magic->data(), magic->size()) != kMagic ||
      std::string_view(stored_key->data(), stored_key->size()) != key) {
    return std::nullopt;
  }
  StoredAtlas a;
  auto width = in.value<std::int32_t>(), height = in.value<std::int32_t>();
  auto colors = in.value<std::uint8_t>();
  auto uv_scale = in.value<ImVec2>(), uv_white = in.value<ImVec2>();
  // A read past the end fails every read after it, so the last one tells for all.
  if (!uv_white || *width < 1 || *height < 1 || *width > kMaxTextureSide || *height > kMaxTextureSide) {
    return std::nullopt;
  }
  a.width = *width;
  a.height = *height;
  a.colors = *colors != 0;
  a.uv_scale = *uv_scale;
  a.uv_white = *uv_white;
  if (!finite(a.uv_scale) || !finite(a.uv_white)) return std::nullopt;
  // The number of entries is not in the file but follows from ImGui's constant, so both sides must
  // be built with the same value.
  for (ImVec4& line : a.uv_lines) {
    auto v = in.value<ImVec4>();
    if (!v || !finite(*v)) return std::nullopt;
    line = *v;
  }
  auto pack_cursors = in.value<std::int32_t>(), pack_lines = in.value<std::int32_t>();
  auto rects = in.value<std::uint32_t>();
  if (!rects || *rects > kMaxCustomRects) return std::nullopt;
  for (std::uint32_t i = 0; i < *rects; ++i) {
    // The rectangle's font stays null, as its constructor leaves it; save_atlas refuses rectangles
    // that have one.
    ImFontAtlasCustomRect r;
    auto w = in.value<std::uint16_t>(), h = in.value<std::uint16_t>();
    auto x = in.value<std::uint16_t>(), y = in.value<std::uint16_t>();
    auto glyph = in.value<std::uint32_t>();
    auto advance = in.value<float>();
    auto offset = in.value<ImVec2>();
    // The 16-bit values are added as int, so the sums cannot wrap. In a texture 512 wide, x = 500
    // with w = 12 just fits and w = 13 does not. A rectangle ImGui never placed has 0xFFFF as its
    // position and fails as well.
    if (!offset || *x + *w > a.width || *y + *h > a.height || !finite(*advance) || !finite(*offset)) {
      return std::nullopt;
    }
    r.Width = *w;
    r.Height = *h;
    r.X = *x;
    r.Y = *y;
    r.GlyphID = *glyph;
    r.GlyphAdvanceX = *advance;
    r.GlyphOffset = *offset;
    a.rects.push_back(r);
  }
  // -1 stands for no rectangle. With two rectangles, -1, 0 and 1 pass and 2 fails.
  auto in_rects = [&](std::int32_t id) { return id >= -1 && id < static_cast<std::int32_t>(a.rects.size()); };
  if (!pack_lines || !in_rects(*pack_cursors) || !in_rects(*pack_lines)) return std::nullopt;
  a.pack_cursors = *pack_cursors;
  a.pack_lines = *pack_lines;

  auto fonts = in.value<std::uint32_t>();
  if (!fonts || *fonts != static_cast<std::uint32_t>(atlas.Fonts.Size)) return std::nullopt;
  for (std::uint32_t i = 0; i < *fonts; ++i) {
    std::optional<StoredFont> font = read_font(in);
    if (!font) return std::nullopt;
    // The font's sources are where this atlas has them: its own first, not merged into another.
    if (font->config < 0 || font->config_count < 1 || font->config + font->config_count > atlas.ConfigData.Size) {
      return std::nullopt;
    }
    const ImFontConfig& first = atlas.ConfigData[font->config];
    if (first.DstFont != atlas.Fonts[static_cast<int>(i)] || first.MergeMode) return std::nullopt;
    a.fonts.push_back(std::move(*font));
  }
  // One byte per pixel. The two side limits alone would allow 16384 * 16384 = 268435456 bytes, so
  // it is this read that ties the size to what the file really holds. Bytes left over after the
  // pixels also make it a miss.
  auto pixels = in.bytes(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
  if (!pixels || !in.at_end()) return std::nullopt;
  a.pixels = *pixels;
  return a;
}

std::optional<std::string> read_capped(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A failed tellg gives -1. The size is checked before the buffer is allocated; an empty file
  // passes here and is refused by read_atlas as too short.
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFileBytes) return std::nullopt;
  in.seekg(0, std::ios::beg);
  std::string data(static_cast<std::size_t>(size), '\0');
  if (!in.read(data.data(), size)) return std::nullopt;
  // A file that grew while it was read is not the one measured.
  if (in.peek() != std::ifstream::traits_type::eof()) return std::nullopt;
  return data;
}

// Checks nothing itself: `a` must come from read_atlas for this same atlas, with no fonts added or
// removed in between.
void apply(const StoredAtlas& a, ImFontAtlas& atlas) {
  // Frees any earlier pixels, whose pointer would otherwise be overwritten below.
  atlas.ClearTexData();
  const std::size_t pixels = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
  // Taken from ImGui's allocator, because the atlas later frees it through the same one.
  atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixels));
  std::memcpy(atlas.TexPixelsAlpha8, a.pixels.data(), pixels);
  atlas.TexWidth = a.width;
  atlas.TexHeight = a.height;
  atlas.TexPixelsUseColors = a.colors;
  atlas.TexUvScale = a.uv_scale;
  atlas.TexUvWhitePixel = a.uv_white;
  std::copy(std::begin(a.uv_lines), std::end(a.uv_lines), std::begin(atlas.TexUvLines));
  atlas.CustomRects.resize(static_cast<int>(a.rects.size()));
  for (std::size_t i = 0; i < a.rects.size(); ++i) atlas.CustomRects[static_cast<int>(i)] = a.rects[i];
  atlas.PackIdMouseCursors = a.pack_cursors;
  atlas.PackIdLines = a.pack_lines;
  for (std::size_t i = 0; i < a.fonts.size(); ++i) {
    const StoredFont& stored = a.fonts[i];
    ImFont& font = *atlas.Fonts[static_cast<int>(i)];
    // Resets the size, metrics, container and glyphs, so it has to come before the assignments
    // below.
    font.ClearOutputData();
    font.FontSize = stored.size;
    // Points into the atlas's own array and holds only until that array is reallocated, as adding
    // another font may do.
    font.ConfigData = &atlas.ConfigData[stored.config];
    font.ConfigDataCount = stored.config_count;
    font.ContainerAtlas = &atlas;
    font.Ascent = stored.ascent;
    font.Descent = stored.descent;
    font.MetricsTotalSurface = stored.surface;
    font.FallbackChar = static_cast<ImWchar>(stored.fallback);
    font.EllipsisChar = static_cast<ImWchar>(stored.ellipsis);
    font.DotChar = static_cast<ImWchar>(stored.dot);
    // ImVector's resize leaves new elements uninitialised, so the loop must set every field of the
    // glyph.
    font.Glyphs.resize(static_cast<int>(stored.glyphs.size()));
    for (std::size_t g = 0; g < stored.glyphs.size(); ++g) {
      const StoredGlyph& s = stored.glyphs[g];
      ImFontGlyph& glyph = font.Glyphs[static_cast<int>(g)];
      glyph.Colored = (s.flags & 1) != 0;
      glyph.Visible = (s.flags & 2) != 0;
      glyph.Codepoint = s.codepoint;
      glyph.AdvanceX = s.advance;
      glyph.X0 = s.x0;
      glyph.Y0 = s.y0;
      glyph.X1 = s.x1;
      glyph.Y1 = s.y1;
      glyph.U0 = s.u0;
      glyph.V0 = s.v0;
      glyph.U1 = s.u1;
      glyph.V1 = s.v1;
    }
    // The tables ImGui looks glyphs up in follow from the glyphs (the tab's
    // glyph among them, stored last, so none is added).
    font.BuildLookupTable();
  }
  // Set once everything is in place: this is what marks the atlas as built, and save_atlas tests
  // it.
  atlas.TexReady = true;
}

}  // namespace

// The fields are hashed without names, so their order is part of the key: swapping two lines or
// adding one turns files stored earlier into misses.
std::string atlas_key(const ImFontAtlas& atlas, std::string_view inputs, const FontSource& source) {
  KeyWriter key;
  key.text(kMagic);
  key.text(IMGUI_VERSION);
  key.value(sizeof(ImWchar));
  key.text(inputs);
  // Only whether a builder is set counts, not its address, which can differ from run to run.
  key.value(atlas.FontBuilderIO != nullptr);
  key.value(atlas.FontBuilderFlags);
  key.value(atlas.Flags);
  key.value(atlas.TexDesiredWidth);
  key.value(atlas.TexGlyphPadding);
  // Settings are picked one by one because the config also holds pointers, whose addresses say
  // nothing about the bake. A setting that shapes the glyphs but is missing here would let an
  // outdated file be loaded after it changes.
  for (const ImFontConfig& c : atlas.ConfigData) {
    key.text(source(c));
    key.value(c.FontNo);
    key.value(c.SizePixels);
    key.value(c.OversampleH);
    key.value(c.OversampleV);
    key.value(c.PixelSnapH);
    key.value(c.GlyphExtraSpacing);
    key.value(c.GlyphOffset);
    key.value(c.GlyphMinAdvanceX);
    key.value(c.GlyphMaxAdvanceX);
    key.value(c.MergeMode);
    key.value(c.FontBuilderFlags);
    key.value(c.RasterizerMultiply);
    key.value(c.EllipsisChar);
    // The target font goes in as its index, not its address. A merged source has the same index as
    // the font it joins, so the key tells apart which font each source belongs to.
    key.value(static_cast<std::int32_t>(atlas.Fonts.index_from_ptr(std::find(atlas.Fonts.begin(), atlas.Fonts.end(),
                                                                             c.DstFont))));
    std::size_t ranges = 0;
    if (c.GlyphRanges != nullptr) {
      while (c.GlyphRanges[ranges] != 0) ++ranges;
    }
    // Counts the range values before the closing zero: {0x20, 0x7E, 0} gives 2.
    key.value(static_cast<std::uint64_t>(ranges));
    if (ranges > 0) key.text({reinterpret_cast<const char*>(c.GlyphRanges), ranges * sizeof(ImWchar)});
  }
  return key.finish();
}

// `file` must outlive `stored`, which views its bytes. Every check is done before apply, so each
// false return leaves the atlas as it was.
bool load_atlas(const std::filesystem::path& path, std::string_view key, ImFontAtlas& atlas) {
  std::optional<std::string> file = read_capped(path);
  if (!file) return false;
  std::optional<StoredAtlas> stored = read_atlas(*file, key, atlas);
  if (!stored) return false;
  apply(*stored, atlas);
  return true;
}

Status save_atlas(const std::filesystem::path& path, std::string_view key, const ImFontAtlas& atlas) {
  // Only the one-byte-per-pixel texture is stored, so saving has to happen before ImGui's texture
  // data is cleared.
  if (atlas.TexPixelsAlpha8 == nullptr || !atlas.TexReady) return fail("the font atlas is not built");
  // The key is written without a length, and the reader takes exactly 64 characters for it.
  if (key.size() != kDigestLength) return fail("the font atlas key is not a digest");
  FileWriter out;
  out.bytes(kMagic.data(), kMagic.size());
  out.bytes(key.data(), key.size());
  out.value(static_cast<std::int32_t>(atlas.TexWidth));
  out.value(static_cast<std::int32_t>(atlas.TexHeight));
  out.value(static_cast<std::uint8_t>(atlas.TexPixelsUseColors ? 1 : 0));
  out.value(atlas.TexUvScale);
  out.value(atlas.TexUvWhitePixel);
  for (const ImVec4& line : atlas.TexUvLines) out.value(line);
  out.value(static_cast<std::int32_t>(atlas.PackIdMouseCursors));
  out.value(static_cast<std::int32_t>(atlas.PackIdLines));
  out.value(static_cast<std::uint32_t>(atlas.CustomRects.Size));
  for (const ImFontAtlasCustomRect& r : atlas.CustomRects) {
    // A glyph of the caller's own drawing belongs to a font the file cannot name.
    if (r.Font != nullptr) return fail("the font atlas holds custom glyphs");
    // FileWriter takes the width from the argument's type: these four are unsigned short in ImGui
    // and match the reader's 16-bit reads. A cast is needed where the type might not match.
    out.value(r.Width);
    out.value(r.Height);
    out.value(r.X);
    out.value(r.Y);
    out.value(static_cast<std::uint32_t>(r.GlyphID));
    out.value(r.GlyphAdvanceX);
    out.value(r.GlyphOffset);
  }
  out.value(static_cast<std::uint32_t>(atlas.Fonts.Size));
  for (const ImFont* font : atlas.Fonts) {
    // The same glyph limit as in read_font, so no file is written that the reader would refuse for
    // its count.
    if (font->ConfigData == nullptr || font->Glyphs.Size > static_cast<int>(kMaxGlyphsPerFont)) {
      return fail("the font atlas has a font it cannot store");
    }
    // The pointer becomes an index, which still has a meaning in another run: a font whose first
    // source is the third config stores 2.
    out.value(static_cast<std::int32_t>(font->ConfigData - atlas.ConfigData.Data));
    out.value(static_cast<std::int16_t>(font->ConfigDataCount));
    out.value(font->FontSize);
    out.value(font->Ascent);
    out.value(font->Descent);
    out.value(static_cast<std::int32_t>(font->MetricsTotalSurface));
    out.value(static_cast<std::uint32_t>(font->FallbackChar));
    out.value(static_cast<std::uint32_t>(font->EllipsisChar));
    out.value(static_cast<std::uint32_t>(font->DotChar));
    out.value(static_cast<std::uint32_t>(font->Glyphs.Size));
    for (const ImFontGlyph& g : font->Glyphs) {
      out.value(static_cast<std::uint32_t>(g.Codepoint));
      // A glyph both colored and visible gives 1 | 2 = 3, the highest value read_font accepts.
      out.value(static_cast<std::uint8_t>((g.Colored ? 1 : 0) | (g.Visible ? 2 : 0)));
      for (float f : {g.AdvanceX, g.X0, g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1}) out.value(f);
    }
  }
  out.bytes(atlas.TexPixelsAlpha8, static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight));
  // Computed before it is appended, so it covers everything up to the last pixel but not itself.
  const std::string digest = sha256_hex(std::as_bytes(std::span(out.out())));
  out.bytes(digest.data(), digest.size());

  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec));
  // Not flushed: a file lost to a power cut is only a miss, found by its digest.
  Result<TempFile> temp = create_temp_file(path.parent_path());
  if (!temp) return fail(temp.error());
  Status written = write_all(temp->fd.get(), out.out());
  // Closed before the file is replaced or removed, since Windows can refuse either while a handle
  // is open.
  temp->fd.reset();
  if (written) written = replace_file(temp->path, path);
  if (!written) {
    // Whether the removal works is ignored; the caller gets the error that stopped the save.
    std::filesystem::remove(temp->path, ec);
    return fail(written.error());
  }
  return {};
}

}  // namespace launcher::gui
