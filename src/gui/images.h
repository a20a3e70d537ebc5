// The window's pictures: embedded PNG / JPEG files decoded with stb_image
// and uploaded as OpenGL textures. Decoding is pure and runs without a
// window; textures need the window's GL context to be current.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"

namespace launcher::gui {

// Straight-alpha RGBA pixels, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes PNG or JPEG bytes. Errors: "not an image ({reason})".
Result<Image> decode_embedded_image(std::span<const unsigned char> bytes);

// An OpenGL texture with linear filtering, clamp-to-edge wrapping and no
// mipmaps, deleted with its owner. Window thread only, with the context current.
class Texture {
 public:
  Texture() = default;
  explicit Texture(const Image& image);
  // A texture of one byte per pixel, `coverage` (width × height, rows top
  // first), that samples as white with that coverage as its alpha: the font
  // atlas at a quarter of the memory of its RGBA form, drawn the same.
  static Texture white_with_alpha(int width, int height, const unsigned char* coverage);
  ~Texture();
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  ImTextureID id() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name_)); }
  ImVec2 size() const { return {static_cast<float>(width_), static_cast<float>(height_)}; }
  bool valid() const { return name_ != 0; }

 private:
  Texture(int width, int height) : width_(width), height_(height) {}
  // Creates the texture object with linear filtering and clamped edges and
  // binds it; returns the binding it replaced, for `restore_binding`.
  int create();
  static void restore_binding(int previous);

  unsigned int name_ = 0;
  int width_ = 0;
  int height_ = 0;
};

struct Images {
  Texture background;  // 1600 × 800, drawn under the whole window
  Texture logo;        // 64 × 64, beside the brand
};

// Starts decoding the embedded images on a helper thread, so the work
// overlaps the window's set-up; load_images and decode_icon then take the
// results (decoding on the spot when this was not called).
void prepare_images();

// Decodes and uploads the backdrop and the logo. They are part of the
// program: failing to decode one stops it with "embedded image".
Images load_images();

// The decoded window icon; stops the program with "embedded icon" on failure.
Image decode_icon();

}  // namespace launcher::gui
