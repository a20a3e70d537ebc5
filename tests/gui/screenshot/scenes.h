// The scenes gui_screenshot can draw, and the report it prints.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/shell.h"

namespace launcher::gui::screenshot {

using SceneOptions = std::map<std::string, std::string>;

// "key=value" lines in the order first set; later values replace earlier ones.
class Report {
 public:
  void set(const std::string& key, const std::string& value);
  void rect(const std::string& key, const ImRect& rect);
  // The last item's rectangle (ImGui's LastItemData).
  void item(const std::string& key);
  // Drops the lines whose keys start with `prefix`.
  void erase_prefix(const std::string& prefix);
  void print() const;

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

class Scene {
 public:
  virtual ~Scene() = default;
  // Before ImGui's new frame, after the scripted input: a scene may add its own.
  virtual void before_ui() {}
  virtual void draw() = 0;
  int frame_number = 0;
  double time = 0;    // seconds, for animations
  bool done = false;  // stop after this frame
};

// Scenes: "widgets" (every control, hover and presses reported), "text"
// (sample lines per family and the glyph-source lines), "app" (the
// launcher's window, on a fixed state or a live engine; see app_scene.cpp).
std::unique_ptr<Scene> make_scene(const std::string& name, WindowShell& shell, const SceneOptions& options,
                                  Report& report);
std::unique_ptr<Scene> make_widgets_scene(const SceneOptions& options, Report& report);
std::unique_ptr<Scene> make_text_scene(const SceneOptions& options, Report& report);
std::unique_ptr<Scene> make_app_scene(WindowShell& shell, const SceneOptions& options, Report& report);

}  // namespace launcher::gui::screenshot
