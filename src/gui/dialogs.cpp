// Sections: the modal frame and header; the launcher offer; the error
// details; the window acting on them.
#include "gui/dialogs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/build_config.h"
#include "core/log.h"
#include "core/utf8.h"
#include "gui/launcher_app.h"
#include "gui/repaint.h"
#include "gui/widgets/widgets.h"

namespace launcher::gui {
namespace {

constexpr std::string_view kTarget = "dunmarrow_launcher::gui";

// Inner margins of the modal frame: left and right, top, bottom.
constexpr float kMarginX = 30;
constexpr float kMarginTop = 24;
constexpr float kMarginBottom = 26;
constexpr float kCloseSide = 34;
// The modal remembers whether one of its drop-downs was open, so the click
// or Escape that closes the drop-down does not close the dialog as well.
constexpr ImGuiID kPopupAboveKey = 0xA17B0201;
// Set when an Escape came in the same frame as letters for the field being
// edited: the dialog closes one frame later, once the field has them.
constexpr ImGuiID kCloseNextKey = 0xA17B0203;
// A dialog that grows while open keeps this much of the window clear below it.
constexpr float kClearBelow = 12;
// How far above the window's centre the dialog's top was last frame.
constexpr ImGuiID kRiseKey = 0xA17B0202;

void close_popup(ImGuiID id) {
  ImGuiContext& g = *GImGui;
  for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
    if (g.OpenPopupStack[level].PopupId == id) {
      ImGui::ClosePopupToLevel(level, true);
      return;
    }
  }
}

}  // namespace

// ---- The modal frame and header ------------------------------------------

bool modal(const char* id, bool shown, float width, const std::function<void()>& content,
           std::optional<float> most_content_height) {
  const ImGuiID popup_id = ImGui::GetID(id);
  if (!shown) {
    if (ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) close_popup(popup_id);
    return false;
  }
  const bool was_open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
  if (!was_open) ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);

  // Centred when it opens. With most_content_height, its top then stays as
  // far above the window's centre as it was: a dialog that gets shorter or
  // a little taller does not move, one that would come too near the
  // window's lower edge rises just enough. It never rises above where its
  // tallest form stands when centred in the window as it is now, so a window
  // that shrinks brings it back there. Its height this frame is the one
  // ImGui sizes it to: last frame's content and the margins.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGuiWindow* previous = ImGui::FindWindowByName(id);
  const float centre = viewport->GetCenter().y;
  if (most_content_height && was_open && previous && previous->StateStorage.GetFloat(kRiseKey, -1) >= 0) {
    // Last frame's content as drawn: ContentSizeIdeal is only brought up to
    // date by Begin, a frame too late for a dialog that just grew.
    const float height = std::floor(previous->DC.CursorMaxPos.y - previous->DC.CursorStartPos.y) + kMarginTop * 2;
    const float most = *most_content_height + kMarginTop + kMarginBottom;
    const float band = std::min(most, viewport->Size.y) * 0.5f;
    const float lowest = viewport->Pos.y + viewport->Size.y - kClearBelow - height;
    const float top = std::max(centre - band, std::min(centre - previous->StateStorage.GetFloat(kRiseKey, 0), lowest));
    ImGui::SetNextWindowPos({viewport->GetCenter().x, std::floor(top)}, ImGuiCond_Always, {0.5f, 0.0f});
  } else {
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
  }
  ImGui::SetNextWindowContentSize({width, 0});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {kMarginX, kMarginTop});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  // The frame is painted here, under its shadow; ImGui only dims behind it.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar;
  const bool open = ImGui::BeginPopupModal(id, nullptr, flags);
  ImGui::PopStyleVar(2);
  if (!open) return false;

  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect frame = window->Rect();
  // Measured on frames it shows; forgotten when it opens again.
  if (!was_open) {
    window->StateStorage.SetFloat(kRiseKey, -1);
  } else if (!window->Hidden) {
    window->StateStorage.SetFloat(kRiseKey, centre - frame.Min.y);
  }
  ImDrawList* draw = window->DrawList;
  draw->PushClipRectFullScreen();
  paint_shadow(draw, frame, WINDOW_ROUNDING, MODAL_SHADOW);
  draw->AddRectFilled(frame.Min, frame.Max, SURFACE.u32(), WINDOW_ROUNDING);
  draw->AddRect(frame.Min, frame.Max, BORDER.u32(), WINDOW_ROUNDING, 0, 1.0f);
  draw->PopClipRect();
  // ImGui fades the dimming in; the frames of the fade are drawn at once.
  if (g.DimBgRatio < 1.0f) request_repaint(Repaint::now);

  // Asked before the content runs. Escape in a field being edited closes the
  // dialog too, and ends the editing first: left to the field, Escape would
  // put back the text it had before the player typed. The same for a click
  // outside, which the field takes as the end of its editing.
  // Letters typed just before Escape can reach the window in the frame of
  // the Escape itself (a busy machine draws fewer frames): ending the editing
  // then would drop them, so the field takes them first, without the Escape,
  // and the dialog closes in the next frame.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  bool close = storage->GetBool(kCloseNextKey, false);
  storage->SetBool(kCloseNextKey, false);
  if (!close && !storage->GetBool(kPopupAboveKey, false)) {
    const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
    const bool escaped = ImGui::IsKeyPressed(escape, false);
    if (escaped && g.ActiveId != 0 && !g.IO.InputQueueCharacters.empty()) {
      // Seen as already down, not as pressed, this frame: by the key and by
      // keyboard navigation, which maps it to Cancel.
      g.IO.KeysDownDuration[escape] = FLT_MIN;
      g.IO.NavInputsDownDuration[ImGuiNavInput_Cancel] = FLT_MIN;
      storage->SetBool(kCloseNextKey, true);
      request_repaint(Repaint::now);
    } else {
      close = escaped || (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !frame.Contains(g.IO.MousePos));
    }
  }
  if (close && g.ActiveId != 0) ImGui::ClearActiveID();

  content();

  storage->SetBool(kPopupAboveKey, g.OpenPopupStack.Size > g.BeginPopupStack.Size);
  window->DC.CursorMaxPos.y += kMarginBottom - kMarginTop;
  ImGui::EndPopup();
  return close;
}

bool dialog_header(std::string_view caption_text, std::string_view title, float width) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ITEM_SPACING.x, 4});
  caption(caption_text, GOLD);
  text_block(font(Family::serif, 28), CREAM, title, width - kCloseSide - 16);
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::SetCursorScreenPos({start.x + width - kCloseSide, start.y});
  return icon_button("##dialog-close", Icon::close, kCloseSide);
}

// ---- The launcher offer ---------------------------------------------------

OfferResult draw_offer(const Frame& frame, bool shown, std::string_view text, bool& desktop_shortcut) {
  OfferResult result;
  const bool close = modal("offer", shown, OFFER_WIDTH, [&] {
    frame.text("dialog", "offer");
    report_rect(frame, "dialog", ImGui::GetCurrentWindow()->Rect());
    // The logo beside the caption and title, the column centred on it.
    constexpr float kLogo = 52;
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::Image(frame.images.logo.id(), {kLogo, kLogo});
    const FontRef title = font(Family::serif, 27);
    const float column = CAPTION_SIZE + 4 + title.size;
    ImGui::SameLine(0, 8);
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, start.y + (kLogo - column) * 0.5f});
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ITEM_SPACING.x, 4});
    caption("First start", GOLD);
    text_block(title, CREAM, "Install the DunMarrow launcher?", OFFER_WIDTH - kLogo - 8);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos({start.x, std::max(ImGui::GetCursorScreenPos().y, start.y + kLogo + ITEM_SPACING.y)});

    space(14);
    text_block(font(Family::proportional, 16), PARCHMENT, text, OFFER_WIDTH);
    frame.text("offer_text", text);
    space(14);
    offer_checkbox("Also put a shortcut on the desktop", desktop_shortcut);
    report_control(frame, "offer_desktop");
    space(20);
    result.install = primary_button("Install launcher");
    report_control(frame, "offer_install");
    ImGui::SameLine(0, 12);
    result.dismiss = secondary_button("Not now");
    report_control(frame, "offer_not_now");
  });
  result.dismiss |= close;
  return result;
}

// ---- The error details ------------------------------------------------------

DetailsResult draw_error_details(const Frame& frame, const engine::Failure* failure, bool copied,
                                 std::string_view log_path) {
  DetailsResult result;
  const bool close = modal("details", failure != nullptr, DETAILS_WIDTH, [&] {
    frame.text("dialog", "details");
    report_rect(frame, "dialog", ImGui::GetCurrentWindow()->Rect());
    result.close = dialog_header("What went wrong", failure->title, DETAILS_WIDTH);
    report_control(frame, "details_close");
    space(10);
    text_block(font(Family::proportional, 16), PARCHMENT, failure->explanation, DETAILS_WIDTH);
    space(12);
    framed_box(DETAILS_WIDTH, 12, INK, BORDER, [&](float inner) {
      begin_fitted_scroll("##details-text", inner, 200, false, INK);
      text_block(font(TextStyle::monospace), PARCHMENT, failure->details);
      end_fitted_scroll();
    });
    report_control(frame, "details_box");
    frame.text("details_text", failure->details);
    space(6);
    const std::string log_line = fmt::format("Log: {}", log_path);
    text_block(font(Family::proportional, 13.5f), DIM_TEXT, log_line, DETAILS_WIDTH);
    frame.text("details_log", log_line);
    space(16);
    result.copy = primary_button(copied ? "Copied" : "Copy details");
    report_control(frame, "details_copy");
    ImGui::SameLine(0, 12);
    result.open_log = secondary_button("Open log");
    report_control(frame, "details_open_log");
    ImGui::SameLine(0, 12);
    result.report = secondary_button("Report on Discord");
    report_control(frame, "details_report");
  });
  result.close |= close;
  return result;
}

// ---- The window acting on them -----------------------------------------------

void LauncherApp::store_settings() {
  // A preview writes nothing.
  if (!live()) return;
  if (Status saved = settings::save_settings(settings_path_, settings_); !saved) {
    log::warn(kTarget, "could not save settings: {}", saved.error().chain_text());
  }
}

void LauncherApp::open_error_details() {
  dialogs_.show_settings = false;
  dialogs_.show_error_details = true;
  dialogs_.details_copied = false;
}

void LauncherApp::draw_dialogs(const Frame& frame) {
  const engine::EngineState& snapshot = frame.snapshot;
  auto* engine = std::get_if<engine::Engine>(&source_);

  // The launcher offer waits while another dialog is open.
  const OfferInputs offer_inputs{dialogs_.show_settings || dialogs_.show_error_details, engine != nullptr,
                                 dialogs_.force_offer, dialogs_.offer_dismissed, settings_.launcher_offer_dismissed};
  const bool offer = offer_shown(offer_inputs, snapshot);
  if (offer && (offer_sentence_.empty() || offer_root_ != install_root_)) {
    offer_root_ = install_root_;
    offer_sentence_ = offer_text(executable_, install_root_);
  }
  const OfferResult answer =
      draw_offer(frame, offer, offer ? offer_sentence_ : std::string_view(), dialogs_.offer_desktop_shortcut);
  if (answer.install || answer.dismiss) {
    if (answer.install && engine) {
      const engine::Command command = engine::command::InstallLauncher{dialogs_.offer_desktop_shortcut};
      engine->send(command);
      report_.sent = command;
    }
    settings_.launcher_offer_dismissed = true;
    store_settings();
    dialogs_.offer_dismissed = true;
    // A forced offer (a preview) closes only when turned down.
    if (answer.dismiss) dialogs_.force_offer = false;
  }

  // The details belong to the failure: when it is cleared, they close.
  if (!snapshot.failure) dialogs_.show_error_details = false;
  const DetailsResult details =
      draw_error_details(frame, dialogs_.show_error_details ? &*snapshot.failure : nullptr, dialogs_.details_copied,
                         display_path(install_root_ / "launcher.log"));
  if (details.copy) {
    // ImGui hands the text to GLFW, which owns the system clipboard.
    ImGui::SetClipboardText(error_report(*snapshot.failure).c_str());
    dialogs_.details_copied = true;
  }
  if (details.open_log) open(path_text(install_root_ / "launcher.log"));
  if (details.report) open(std::string(COMMUNITY_CHAT_URL));
  if (details.close) dialogs_.show_error_details = false;

  draw_settings(frame);
}

}  // namespace launcher::gui
