#include "gui/images.h"

#include <GL/gl.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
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

Image decode_or_stop(std::span<const unsigned char> bytes, std::string_view what) {
  Result<Image> image = decode_embedded_image(bytes);
  if (!image) broken_build(what);
  return std::move(*image);
}

}  // namespace

Result<Image> decode_embedded_image(std::span<const unsigned char> bytes) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fail("not an image (empty)");
  int width = 0, height = 0, channels = 0;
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

Texture::Texture(const Image& image) : width_(image.width), height_(image.height) {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGenTextures(1, &name_);
  glBindTexture(GL_TEXTURE_2D, name_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
}

Texture::~Texture() {
  if (name_ != 0) glDeleteTextures(1, &name_);
}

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

Images load_images() {
  Images images;
  images.background = Texture(decode_or_stop(assets::backdrop_jpeg(), "embedded image"));
  images.logo = Texture(decode_or_stop(assets::logo_png(), "embedded image"));
  return images;
}

Image decode_icon() { return decode_or_stop(assets::icon_png(), "embedded icon"); }

}  // namespace launcher::gui
