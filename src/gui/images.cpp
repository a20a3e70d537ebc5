/*
 * Turns the pictures built into the program into pixels and GL textures. prepare_images runs
 * decode_all on a helper thread; the first call to decoded() collects that result, or decodes on
 * the spot, and keeps it in g_decoded. load_images and decode_icon move their images out of it, so
 * each of the two can be called once per process: a second call finds an empty slot and stops the
 * program. A Texture owns one GL texture name, and its uploads put back the binding they found.
 */
#include "gui/images.h"

// GLFW includes the system's OpenGL header the way each platform needs it
// (Windows' wants its own macros first), and glext.h for what came after
// OpenGL 1.1, such as GL_CLAMP_TO_EDGE.
#define GLFW_INCLUDE_GLEXT
#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "gui/assets/assets.h"

namespace launcher::gui {
namespace {

[[noreturn]] void broken_build(std::string_view what) {
  log::error("dunmarrow_launcher::gui", "{}", what);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// An empty slot and a failed decode end the same way, in broken_build, so the caller gets an image
// or the process is gone.
Image take_or_stop(std::optional<Result<Image>>& slot, std::string_view what) {
  if (!slot || !*slot) broken_build(what);
  Image image = std::move(**slot);
  slot.reset();  // the pixels are not kept once uploaded
  return image;
}

struct Decoded {
  std::optional<Result<Image>> icon, background, logo;
};

Decoded decode_all() {
  return {decode_embedded_image(assets::icon_png()), decode_embedded_image(assets::backdrop_jpeg()),
          decode_embedded_image(assets::logo_png())};
}

// Window thread only: the images of the one window a process has.
std::future<Decoded> g_pending;
std::optional<Decoded> g_decoded;

Decoded& decoded() {
  if (!g_decoded) {
    // get() waits for the helper thread and leaves g_pending invalid, so the result has to be
    // stored in g_decoded for later calls.
    g_decoded = g_pending.valid() ? g_pending.get() : decode_all();
  }
  return *g_decoded;
}

}  // namespace

Result<Image> decode_embedded_image(std::span<const unsigned char> bytes) {
  // stb_image takes the length as an int; the upper bound keeps the cast below from overflowing.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fail("not an image (empty)");
  int width = 0, height = 0, channels = 0;
  // STBI_rgb_alpha asks for four channels whatever the file holds, while `channels` receives the
  // file's own count. The size below therefore multiplies by 4: a 64 × 64 logo gives 16,384 bytes.
  stbi_uc* pixels =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, STBI_rgb_alpha);
  if (pixels == nullptr) return fail(fmt::format("not an image ({})", stbi_failure_reason()));
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(pixels);
  return image;
}

// OpenGL 3.3's texture swizzle; an OpenGL 1.1 header (Windows') lacks it.
#ifndef GL_TEXTURE_SWIZZLE_R
#define GL_TEXTURE_SWIZZLE_R 0x8E42
#define GL_TEXTURE_SWIZZLE_G 0x8E43
#define GL_TEXTURE_SWIZZLE_B 0x8E44
#define GL_TEXTURE_SWIZZLE_A 0x8E45
#endif
#ifndef GL_R8
#define GL_R8 0x8229
#endif

int Texture::create() {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are tightly packed. With GL's default alignment of 4, a one-byte-per-pixel row 5 wide
  // would be read as 8 bytes, skewing the picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  return previous;
}

void Texture::restore_binding(int previous) { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous)); }

// image.rgba must hold width × height × 4 bytes. GL copies them during the call, so the image may
// be freed afterwards.
Texture::Texture(const Image& image) : width_(image.width), height_(image.height) {
  const int previous = create();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  restore_binding(previous);
}

Texture Texture::white_with_alpha(int width, int height, const unsigned char* coverage) {
  Texture texture(width, height);
  const int previous = texture.create();
  // Edges repeat as in the stock renderer's RGBA atlas, so glyphs sample alike.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // The single stored channel is read as alpha and the colours are fixed at one: a coverage byte
  // of 128 samples as (1, 1, 1, 128/255).
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_ONE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_ONE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_ONE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_RED);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, coverage);
  restore_binding(previous);
  return texture;
}

Texture::~Texture() {
  if (name_ != 0) glDeleteTextures(1, &name_);
}

// The source is left with name 0, which the destructor skips, so a texture is deleted once however
// often its owner moves.
Texture::Texture(Texture&& other) noexcept
    : name_(std::exchange(other.name_, 0)), width_(other.width_), height_(other.height_) {}

Texture& Texture::operator=(Texture&& other) noexcept {
  if (this != &other) {
    if (name_ != 0) glDeleteTextures(1, &name_);
    name_ = std::exchange(other.name_, 0);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

void prepare_images() {
  if (g_pending.valid() || g_decoded) return;
  try {
    // std::launch::async demands a real thread and throws when none can start; g_pending then
    // stays invalid and decoded() takes its other path.
    g_pending = std::async(std::launch::async, decode_all);
  } catch (const std::system_error&) {
    // No helper thread: the images are decoded when first needed.
  }
}

Images load_images() {
  Images images;
  images.background = Texture(take_or_stop(decoded().background, "embedded image"));
  images.logo = Texture(take_or_stop(decoded().logo, "embedded image"));
  return images;
}

Image decode_icon() { return take_or_stop(decoded().icon, "embedded icon"); }

}  // namespace launcher::gui
