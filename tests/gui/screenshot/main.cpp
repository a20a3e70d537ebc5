// gui_screenshot: draws one scene of the launcher window in a real window
// for a number of frames, optionally with scripted pointer and keyboard
// input, writes the last frame as a PNG and prints what the frames used, one
// "key=value" line each, so tests can check layout and behaviour without
// comparing whole pictures.
//
//   gui_screenshot --list-previews   the names --ui-preview knows, one a line
//   gui_screenshot SCENE [--frames N] [--out FILE.png] [--shot FRAME:FILE.png]... [--size WxH]
//       [--scale S] [--interface-size PERCENT] [--rasteriser stb|freetype] [--dt SECONDS] [--time SECONDS] [--interval MS]
//       [--mouse X,Y@FRAME]... [--down FRAME]... [--up FRAME]... [--key NAME@FRAME]...
//       [SCENE OPTIONS]
//
// Scenes are listed in scenes.h. Pointer positions are logical pixels.
#include <GLFW/glfw3.h>
#include <stb_image_write.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gui/preview.h"
#include "gui/screenshot/scenes.h"
#include "gui/shell.h"

namespace launcher::gui::screenshot {
namespace {

struct Event {
  int frame = 0;
  enum Kind { move, down, up, key } kind = move;
  ImVec2 pos;
  int key_code = 0;
};

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "gui_screenshot: %s\n", why.c_str());
  std::exit(2);
}

int key_code(const std::string& name) {
  static const std::map<std::string, int> keys = {
      {"tab", GLFW_KEY_TAB},       {"space", GLFW_KEY_SPACE},    {"enter", GLFW_KEY_ENTER},
      {"escape", GLFW_KEY_ESCAPE}, {"shift-tab", -GLFW_KEY_TAB}, {"left", GLFW_KEY_LEFT},
      {"right", GLFW_KEY_RIGHT},   {"up", GLFW_KEY_UP},          {"down", GLFW_KEY_DOWN}};
  auto it = keys.find(name);
  if (it == keys.end()) usage("unknown key " + name);
  return it->second;
}

// "A@F" split at the last '@'.
std::pair<std::string, int> at_frame(const std::string& text) {
  auto at = text.rfind('@');
  if (at == std::string::npos) usage("expected VALUE@FRAME: " + text);
  return {text.substr(0, at), std::stoi(text.substr(at + 1))};
}

int run(int argc, char** argv) {
  if (argc < 2) usage("no scene");
  const std::string scene_name = argv[1];
  if (scene_name == "--list-previews") {
    // For the gallery, which renders each of them.
    for (std::string_view name : PREVIEW_NAMES) std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
    return 0;
  }
  int frames = 3;
  std::string out;
  WindowSettings settings;
  float dt = 1.0f / 60.0f;  // a fixed step keeps fades reproducible; 0: real time
  int interval_ms = 0;      // a pause between frames, for scenes that wait on real work
  double time = -1;
  std::vector<Event> events;
  std::map<int, std::string> shots;  // frame → PNG file
  SceneOptions scene_options;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--frames") {
      frames = std::stoi(value());
    } else if (arg == "--out") {
      out = value();
    } else if (arg == "--shot") {
      std::string v = value();
      auto colon = v.find(':');
      if (colon == std::string::npos) usage("--shot FRAME:FILE");
      shots[std::stoi(v.substr(0, colon))] = v.substr(colon + 1);
    } else if (arg == "--size") {
      std::string v = value();
      auto x = v.find('x');
      if (x == std::string::npos) usage("--size WxH");
      settings.size = {std::stof(v.substr(0, x)), std::stof(v.substr(x + 1))};
    } else if (arg == "--scale") {
      settings.content_scale = std::stof(value());
    } else if (arg == "--interface-size") {
      // The player's "Text and interface size" in percent, on top of --scale;
      // the app scene chooses it as the settings panel does.
      const std::string percent = value();
      settings.interface_scale = std::stof(percent) / 100.0f;
      scene_options["interface-size"] = percent;
    } else if (arg == "--rasteriser") {
      std::string v = value();
      settings.rasteriser = v == "stb" ? Rasteriser::stb_truetype : Rasteriser::freetype;
    } else if (arg == "--font-cache") {
      settings.font_cache = value();
    } else if (arg == "--dt") {
      dt = std::stof(value());
    } else if (arg == "--interval") {
      interval_ms = std::stoi(value());
    } else if (arg == "--time") {
      time = std::stod(value());
    } else if (arg == "--mouse") {
      auto [pos, frame] = at_frame(value());
      auto comma = pos.find(',');
      if (comma == std::string::npos) usage("--mouse X,Y@FRAME");
      events.push_back({frame, Event::move, {std::stof(pos.substr(0, comma)), std::stof(pos.substr(comma + 1))}, 0});
    } else if (arg == "--down" || arg == "--up") {
      events.push_back({std::stoi(value()), arg == "--down" ? Event::down : Event::up, {}, 0});
    } else if (arg == "--key") {
      auto [name, frame] = at_frame(value());
      events.push_back({frame, Event::key, {}, key_code(name)});
    } else if (arg.starts_with("--")) {
      scene_options[arg.substr(2)] = value();
    } else {
      usage("unexpected " + arg);
    }
  }
  settings.use_icon = true;

  Result<std::unique_ptr<WindowShell>> opened = WindowShell::open(settings);
  if (!opened) {
    std::fprintf(stderr, "gui_screenshot: %s\n", opened.error().chain_text().c_str());
    return 1;
  }
  WindowShell& shell = **opened;
  Report report;
  std::unique_ptr<Scene> scene = make_scene(scene_name, shell, scene_options, report);
  if (!scene) usage("unknown scene " + scene_name);

  int frame = 0;
  bool have_pos = false;
  ImVec2 pos;
  bool button = false;
  std::vector<int> released_keys;
  shell.before_ui = [&] {
    ImGuiIO& io = ImGui::GetIO();
    for (int k : released_keys) io.KeysDown[k] = false;
    released_keys.clear();
    bool shift = false;
    for (const Event& e : events) {
      if (e.frame != frame) continue;
      switch (e.kind) {
        case Event::move:
          have_pos = true;
          pos = e.pos;
          break;
        case Event::down:
          button = true;
          break;
        case Event::up:
          button = false;
          break;
        case Event::key:
          // A negative code is the key with Shift held.
          io.KeysDown[std::abs(e.key_code)] = true;
          released_keys.push_back(std::abs(e.key_code));
          shift = e.key_code < 0;
          break;
      }
    }
    io.KeyShift = shift;
    // Without a scripted pointer there is none: the real one may rest anywhere.
    io.MousePos = have_pos ? pos : ImVec2(-FLT_MAX, -FLT_MAX);
    io.MouseDown[0] = button;
    if (dt > 0) io.DeltaTime = dt;
    scene->before_ui();
  };
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
  bool write_failed = false;
  shell.after_render = [&] {
    if (frame == frames - 1 || scene->done) pixels = shell.read_pixels(width, height);
    auto shot = shots.find(frame);
    if (shot == shots.end()) return;
    int w = 0, h = 0;
    std::vector<unsigned char> now = shell.read_pixels(w, h);
    write_failed |= stbi_write_png(shot->second.c_str(), w, h, 4, now.data(), w * 4) == 0;
  };
  for (frame = 0; frame < frames; ++frame) {
    scene->frame_number = frame;
    scene->time = time >= 0 ? time : ImGui::GetTime();
    shell.frame([&] { scene->draw(); });
    const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    report.set("cursor." + std::to_string(frame), cursor == ImGuiMouseCursor_Hand    ? "hand"
                                                  : cursor == ImGuiMouseCursor_Arrow ? "arrow"
                                                                                     : "other");
    glfwPollEvents();
    if (scene->done) break;
    if (interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  report.set("frames", std::to_string(frame < frames ? frame + 1 : frames));
  report.set("framebuffer", std::to_string(width) + "x" + std::to_string(height));
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  report.set("atlas", std::to_string(atlas.TexWidth) + "x" + std::to_string(atlas.TexHeight));
  report.set("atlas_origin", atlas_origin() == AtlasOrigin::cache ? "cache" : "baked");
  if (!out.empty() && !pixels.empty()) {
    write_failed |= stbi_write_png(out.c_str(), width, height, 4, pixels.data(), width * 4) == 0;
  }
  if (write_failed) {
    std::fprintf(stderr, "gui_screenshot: a picture could not be written\n");
    return 1;
  }
  report.print();
  return 0;
}

}  // namespace
}  // namespace launcher::gui::screenshot

int main(int argc, char** argv) { return launcher::gui::screenshot::run(argc, argv); }
