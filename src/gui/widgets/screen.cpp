#include "gui/widgets/widgets.h"

namespace launcher::gui {

void begin_screen(const char* name, std::optional<Color> fill) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  // The layer is the window itself: it never scrolls, even when something
  // drawn on it reaches past an edge; scrolling regions are child windows.
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  if (fill) {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill->u32());
  } else {
    flags |= ImGuiWindowFlags_NoBackground;
  }
  ImGui::Begin(name, nullptr, flags);
  if (fill) ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

void end_screen() { ImGui::End(); }

}  // namespace launcher::gui
