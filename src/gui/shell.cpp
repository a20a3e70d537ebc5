// Sections: GLFW errors and the waker; opening (window, context, icon,
// ImGui, theme, backends); one frame; sleeping between frames; closing.
#include "gui/shell.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "gui/images.h"
#include "gui/repaint.h"
#include "gui/theme/theme.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {
namespace {

constexpr std::string_view kTarget = "dunmarrow_launcher::gui";

// ---- GLFW errors and the waker -------------------------------------------

// GLFW reports errors through a callback; the last one explains a failure.
std::string g_last_glfw_error;

void record_glfw_error(int code, const char* description) {
  g_last_glfw_error = description != nullptr ? description : fmt::format("GLFW error {:#x}", code);
}

std::string take_glfw_error() {
  std::string text = std::exchange(g_last_glfw_error, {});
  return text.empty() ? "unknown reason" : text;
}

// The interface sizes the settings offer run from 100 % to 200 %; anything
// else (a hand-edited file) is drawn at 100 %.
float valid_interface_scale(float factor) { return factor >= 1.0f && factor <= 2.0f ? factor : 1.0f; }

// The primary monitor's work area in pixels (the screen less its panels);
// none when the system does not say.
std::optional<ImVec2> work_area() {
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (monitor == nullptr) return std::nullopt;
  int x = 0, y = 0, width = 0, height = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
  if (width <= 0 || height <= 0) return std::nullopt;
  return ImVec2(static_cast<float>(width), static_cast<float>(height));
}

// The interface scale up to `wanted` at which the window at its smallest
// still fits on the screen: a window larger than the screen would hide its
// own buttons. Never below 1, today's size, whatever the screen.
float fitting_interface_scale(float wanted, float monitor_scale, ImVec2 min_size) {
  const std::optional<ImVec2> area = work_area();
  if (!area) return wanted;
  const float most = std::min(area->x / (min_size.x * monitor_scale), area->y / (min_size.y * monitor_scale));
  return std::max(1.0f, std::min(wanted, most));
}

// A logical window size within the limits and, where the limits allow, on the screen at `scale`.
ImVec2 fitting_size(ImVec2 wanted, float scale, ImVec2 min_size, ImVec2 max_size) {
  if (const std::optional<ImVec2> area = work_area()) {
    max_size = {std::max(min_size.x, std::min(max_size.x, area->x / scale)),
                std::max(min_size.y, std::min(max_size.y, area->y / scale))};
  }
  return {std::clamp(wanted.x, min_size.x, max_size.x), std::clamp(wanted.y, min_size.y, max_size.y)};
}

double seconds(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }

// FNV-1a over a block of bytes, to tell whether a frame differs from the last.
std::uint64_t mix(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}

std::uint64_t hash_draw_data(const ImDrawData& data) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  hash = mix(hash, &data.DisplaySize, sizeof data.DisplaySize);
  hash = mix(hash, &data.FramebufferScale, sizeof data.FramebufferScale);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    hash = mix(hash, list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.size_in_bytes()));
    hash = mix(hash, list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes()));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      hash = mix(hash, &cmd.ClipRect, sizeof cmd.ClipRect);
      hash = mix(hash, &cmd.TextureId, sizeof cmd.TextureId);
      hash = mix(hash, &cmd.ElemCount, sizeof cmd.ElemCount);
    }
  }
  return hash;
}

void make_renderer_objects(ImFontAtlas& atlas);

// How often the pads are read while the window sleeps with one connected:
// GLFW's wait wakes for the window's events, not for a gamepad's.
constexpr double kGamepadPoll = 1.0 / 30.0;

// Set by GLFW when the window's contents were lost (uncovered, resized).
void on_refresh(GLFWwindow* window) {
  if (auto* shell = static_cast<WindowShell*>(glfwGetWindowUserPointer(window))) shell->invalidate();
}

}  // namespace

struct Waker::State {
  std::mutex mutex;
  bool alive = true;  // guarded by mutex: GLFW may only be woken while it runs
};

void Waker::wake() const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->alive) glfwPostEmptyEvent();
}

// ---- Opening ---------------------------------------------------------------

Result<std::unique_ptr<WindowShell>> WindowShell::open(const WindowSettings& settings) {
  glfwSetErrorCallback(record_glfw_error);
  if (glfwInit() != GLFW_TRUE) return fail(fmt::format("cannot open a display: {}", take_glfw_error()));
  std::unique_ptr<WindowShell> shell(new WindowShell());
  add_gamepad_mappings_from_environment();

  float scale = 1.0f;
  if (settings.content_scale) {
    scale = *settings.content_scale;
  } else if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    float y = 1.0f;
    glfwGetMonitorContentScale(monitor, &scale, &y);
  }
  if (!(scale >= 0.5f && scale <= 4.0f)) scale = 1.0f;
  shell->monitor_scale_ = scale;
  shell->asked_interface_scale_ = valid_interface_scale(settings.interface_scale);
  shell->interface_scale_ = fitting_interface_scale(shell->asked_interface_scale_, scale, settings.min_size);
  scale *= shell->interface_scale_;
  shell->scale_ = scale;
  shell->min_size_ = settings.min_size;
  shell->max_size_ = settings.max_size;
  const ImVec2 size = shell->interface_scale_ == 1.0f
                          ? settings.size
                          : fitting_size(settings.size, scale, settings.min_size, settings.max_size);

  // The fonts and pictures need no window: make them while the driver sets up
  // the OpenGL context, the slowest step of opening (Mesa's software driver
  // spends half a second there).
  const FontOptions font_options{scale, settings.rasteriser};
  const std::filesystem::path font_cache = settings.font_cache;
  std::future<ImFontAtlas*> baking;
  try {
    baking = std::async(std::launch::async, [=] { return &bake_fonts(font_options, font_cache); });
  } catch (const std::system_error&) {
    baking = std::async(std::launch::deferred, [=] { return &bake_fonts(font_options, font_cache); });
  }
  prepare_images();

  // Every way out below passes through `baking`'s destructor, which waits for
  // the thread (a future of std::async), before the shell releases the fonts.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, settings.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, settings.app_id.c_str());
  auto px = [scale](float logical) { return static_cast<int>(std::lround(logical * scale)); };
  shell->window_ = glfwCreateWindow(px(size.x), px(size.y), settings.title.c_str(), nullptr, nullptr);
  if (shell->window_ == nullptr) return fail(fmt::format("no usable OpenGL 3.3: {}", take_glfw_error()));
  glfwSetWindowUserPointer(shell->window_, shell.get());
  glfwSetWindowSizeLimits(shell->window_, px(settings.min_size.x), px(settings.min_size.y), px(settings.max_size.x),
                          px(settings.max_size.y));
  glfwSetWindowRefreshCallback(shell->window_, on_refresh);
  glfwMakeContextCurrent(shell->window_);
  glfwSwapInterval(1);
  if (settings.use_icon) {
    Image icon = decode_icon();
    GLFWimage image{icon.width, icon.height, icon.rgba.data()};
    glfwSetWindowIcon(shell->window_, 1, &image);
  }

  IMGUI_CHECKVERSION();
  ImGui::CreateContext(baking.get());
  shell->imgui_ready_ = true;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window's layout is stored
  io.LogFilename = nullptr;
  // The gamepad is read by gamepad.cpp and drives the keyboard navigation;
  // ImGui's own gamepad navigation stays off (see gamepad.h).
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  install_theme();
  // The callbacks chain to those installed above.
  if (!ImGui_ImplGlfw_InitForOpenGL(shell->window_, true)) return fail("the window's input could not be set up");
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
    ImGui_ImplGlfw_Shutdown();
    return fail("no usable OpenGL 3.3: the OpenGL functions could not be loaded");
  }
  shell->backends_ready_ = true;

  shell->waker_.state_ = std::make_shared<Waker::State>();
  glfwShowWindow(shell->window_);
  log::info(kTarget, "window open: {}×{} at content scale {:g}", px(size.x), px(size.y), scale);
  return shell;
}

Waker WindowShell::waker() const { return waker_; }

void WindowShell::set_interface_scale(float factor) {
  asked_interface_scale_ = valid_interface_scale(factor);
  const float fitting = fitting_interface_scale(asked_interface_scale_, monitor_scale_, min_size_);
  if (fitting == interface_scale_) return;
  int width = 0, height = 0;
  glfwGetWindowSize(window_, &width, &height);
  const ImVec2 logical{static_cast<float>(width) / scale_, static_cast<float>(height) / scale_};
  interface_scale_ = fitting;
  scale_ = monitor_scale_ * fitting;
  set_font_scale(scale_);
  const ImVec2 size = fitting_size(logical, scale_, min_size_, max_size_);
  auto px = [this](float logical_size) { return static_cast<int>(std::lround(logical_size * scale_)); };
  // The limits first, so the new size is within them whichever way it went.
  glfwSetWindowSizeLimits(window_, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwSetWindowSize(window_, px(size.x), px(size.y));
  glfwSetWindowSizeLimits(window_, px(min_size_.x), px(min_size_.y), px(max_size_.x), px(max_size_.y));
  redraw_ = true;
  log::info(kTarget, "interface at {:g} (asked {:g}): content scale {:g}, window {}×{}", fitting,
            asked_interface_scale_, scale_, px(size.x), px(size.y));
}

// ---- One frame -----------------------------------------------------------

void WindowShell::frame(const std::function<void()>& draw) {
  ImGuiIO& io = ImGui::GetIO();
  if (fonts_need_rebuild()) {
    rebuild_fonts();
    font_texture_ = Texture();
    redraw_ = true;
  }
  if (font_texture_.valid()) {
    ImGui_ImplOpenGL3_NewFrame();
  } else {
    make_renderer_objects(*io.Fonts);
    upload_font_atlas();
  }
  ImGui_ImplGlfw_NewFrame();
  if (scale_ != 1.0f) {
    io.DisplaySize = io.DisplaySize / scale_;
    io.DisplayFramebufferScale = io.DisplayFramebufferScale * scale_;
    if (ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = io.MousePos / scale_;
  }
  if (before_ui) before_ui();
  pad_ = gamepad_source ? gamepad_source() : read_gamepads();
  pad_presses_ = pad_navigation_.update(pad_, io.DeltaTime);
  // A held direction repeats, and a button's release must be seen.
  if (pad_navigation_.held()) request_repaint(Repaint::animating);
  const double started = glfwGetTime();
  prepare_keys();
  ImGui::NewFrame();
  continue_tabbing();
  draw();
  ImGui::Render();

  // An unchanged frame need not be drawn again: the screen already shows it.
  ImDrawData* data = ImGui::GetDrawData();
  const std::uint64_t hash = hash_draw_data(*data);
  if (redraw_ || hash != presented_hash_ || after_render) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 clear = CLEAR_COLOR.vec4();
    glClearColor(clear.x, clear.y, clear.z, clear.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
    if (after_render) after_render();
    glfwSwapBuffers(window_);
    presented_hash_ = hash;
    redraw_ = false;
    if (!shown_) {
      shown_ = true;
      log::info(kTarget, "first frame shown");
    }
  }

  Repaint repaint = take_repaint_request();
  // A focused text field blinks its cursor.
  if (io.WantTextInput) repaint = std::max(repaint, Repaint::animating);
  last_frame_at_ = started;
  next_frame_at_ = started + seconds(repaint_delay(repaint));
}

// The renderer makes its objects (shaders, buffers, a font texture) on its
// first frame, and would convert the whole atlas to RGBA for that texture
// only for upload_font_atlas to replace it at once: a megapixel atlas is 6 MB
// converted and uploaded on the first frame's path for nothing. It is handed
// one white pixel instead; the atlas's own pixels are left as they were.
namespace {
void make_renderer_objects(ImFontAtlas& atlas) {
  const int width = atlas.TexWidth;
  const int height = atlas.TexHeight;
  unsigned int white = 0xFFFFFFFFu;
  atlas.TexPixelsRGBA32 = &white;
  atlas.TexWidth = 1;
  atlas.TexHeight = 1;
  ImGui_ImplOpenGL3_NewFrame();
  atlas.TexPixelsRGBA32 = nullptr;
  atlas.TexWidth = width;
  atlas.TexHeight = height;
}
}  // namespace

// The stock renderer keeps the atlas as RGBA, four bytes a pixel of which
// three are always white; it is replaced by a one-channel texture that draws
// the same, and ImGui's copies of the pixels are freed once uploaded (a
// rebuild makes them anew).
void WindowShell::upload_font_atlas() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  unsigned char* coverage = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&coverage, &width, &height);
  font_texture_ = Texture::white_with_alpha(width, height, coverage);
  atlas.SetTexID(font_texture_.id());
  atlas.ClearTexData();
}

std::vector<unsigned char> WindowShell::read_pixels(int& width, int& height) const {
  glfwGetFramebufferSize(window_, &width, &height);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // OpenGL's rows run bottom to top.
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height / 2; ++y) {
    std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                     pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                     pixels.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
  }
  return pixels;
}

// ---- Sleeping between frames ---------------------------------------------

void WindowShell::wait() {
  const double min_gap = seconds(MIN_FRAME_INTERVAL);
  double deadline = next_frame_at_;
  // Input or a wake-up just arrived: ImGui needs a frame or two more to
  // settle (hover states, windows that appear a frame late).
  if (settle_frames_ > 0) {
    --settle_frames_;
    deadline = std::min(deadline, last_frame_at_ + min_gap);
  }
  const double now = glfwGetTime();
  if (deadline > now) {
    sleep_until(deadline);
  } else {
    glfwPollEvents();
  }
  const double woke = glfwGetTime();
  if (woke + 0.001 < deadline) settle_frames_ = 2;
  // Never faster than the minimum interval, whatever floods in.
  if (woke < last_frame_at_ + min_gap) {
    std::this_thread::sleep_for(std::chrono::duration<double>(last_frame_at_ + min_gap - woke));
    glfwPollEvents();
  }
}

void WindowShell::sleep_until(double deadline) {
  if (gamepad_source || !gamepad_connected()) {
    glfwWaitEventsTimeout(deadline - glfwGetTime());
    return;
  }
  for (double now = glfwGetTime(); now < deadline; now = glfwGetTime()) {
    const double slice_end = std::min(deadline, now + kGamepadPoll);
    glfwWaitEventsTimeout(slice_end - now);
    if (glfwGetTime() + 0.001 < slice_end) return;  // an event came
    if (!navigates_alike(read_gamepads(), pad_)) return;
  }
}

bool WindowShell::close_requested() const { return glfwWindowShouldClose(window_) == GLFW_TRUE; }

void WindowShell::request_close() { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

// ---- Closing ---------------------------------------------------------------

WindowShell::~WindowShell() {
  if (waker_.state_) {
    std::lock_guard lock(waker_.state_->mutex);
    waker_.state_->alive = false;
  }
  font_texture_ = Texture();  // while its context lives
  if (backends_ready_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
  }
  if (imgui_ready_) ImGui::DestroyContext();
  release_fonts();
  if (window_ != nullptr) glfwDestroyWindow(window_);
  glfwTerminate();
}

Status run_window(const WindowSettings& settings, const AppFactory& make_app) {
  Result<std::unique_ptr<WindowShell>> opened = WindowShell::open(settings);
  if (!opened) return fail(std::move(opened.error()));
  WindowShell& shell = **opened;
  {
    std::unique_ptr<WindowApp> app = make_app(shell);
    while (true) {
      shell.frame([&] { app->frame(shell); });
      if (shell.close_requested()) break;
      shell.wait();
      if (shell.close_requested()) break;
    }
    // The player sees the window go at once, whatever the app still has to stop.
    glfwHideWindow(shell.native());
  }
  return {};
}

}  // namespace launcher::gui
