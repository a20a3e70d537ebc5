/*
 * Holds the report as one flat list of key and value pairs that every setter goes through, and
 * turns a scene name into the object that fills it.
 */
#include "gui/screenshot/scenes.h"

#include <fmt/format.h>

#include <cstdio>

namespace launcher::gui::screenshot {

void Report::set(const std::string& key, const std::string& value) {
  for (auto& line : lines_) {
    if (line.first == key) {
      line.second = value;
      return;
    }
  }
  lines_.emplace_back(key, value);
}

void Report::rect(const std::string& key, const ImRect& r) {
  set(key, fmt::format("{:g},{:g},{:g},{:g}", r.Min.x, r.Min.y, r.Max.x, r.Max.y));
}

// Call this straight after the item it describes, because the next ImGui item replaces the
// rectangle that is read here.
void Report::item(const std::string& key) { rect(key, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())); }

void Report::erase_prefix(const std::string& prefix) {
  std::erase_if(lines_, [&](const auto& line) { return line.first.starts_with(prefix); });
}

void Report::print() const {
  for (const auto& [key, value] : lines_) std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

std::unique_ptr<Scene> make_scene(const std::string& name, WindowShell& shell, const SceneOptions& options,
                                  Report& report) {
  if (name == "app") return make_app_scene(shell, options, report);
  if (name == "widgets") return make_widgets_scene(options, report);
  if (name == "text") return make_text_scene(options, report);
  // An unknown name gives null, which run() turns into a usage error.
  return nullptr;
}

}  // namespace launcher::gui::screenshot
