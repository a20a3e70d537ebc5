// The patch-notes card: its shadow and frame, the caption with the release
// line, the scrolling notes (or what stands in for them while they load or
// when there are none) and the footer link to the update history.
#include <fmt/format.h>

#include <cmath>
#include <numbers>

#include "core/build_config.h"
#include "gui/notes_layout.h"
#include "gui/regions.h"
#include "gui/text_flow.h"
#include "gui/widgets/interaction.h"

namespace launcher::gui {
namespace {

constexpr float kRounding = 3;
constexpr float kPadding = 26;     // left and right of the heading, left of the notes
constexpr float kCaptionGap = 16;  // at least between the caption and the release line
const Shadow kCardShadow{{0, 10}, 30, 0, with_alpha(BLACK, 110)};
// Dark enough to read on, light enough to let the backdrop through.
constexpr Color kCardFill = with_alpha(INK, 228);

NotesMetrics screen_metrics() {
  return {
      [](Family family, float size, std::string_view text) { return text_size(font(family, size), text).x; },
      [](Family family, float size) { return font(family, size).size; },
  };
}

// A ring three quarters round, turning about once a second.
void paint_spinner(ImDrawList* draw, const ImRect& box, double time) {
  const float radius = box.GetWidth() * 0.5f - 1.5f;
  const float start = static_cast<float>(std::fmod(time * 6.0, 2 * std::numbers::pi));
  draw->PathArcTo(box.GetCenter(), radius, start, start + 1.5f * std::numbers::pi_v<float>, 20);
  draw->PathStroke(GOLD.u32(), ImDrawFlags_None, 2.0f);
}

// Draws the laid-out notes from `origin`, only those pieces the notes area
// shows; returns a link the player clicked.
std::optional<std::string> paint_notes(const Frame& frame, const NotesLayout& layout, ImVec2 origin) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImRect visible = ImGui::GetCurrentWindow()->ClipRect;
  std::optional<std::string> clicked;
  const std::span<const NotesPiece> band = layout.between(visible.Min.y - origin.y, visible.Max.y - origin.y);
  for (const NotesPiece& piece : layout.pieces) {
    const ImRect box(origin + piece.box.Min, origin + piece.box.Max);
    const bool in_band = &piece >= band.data() && &piece < band.data() + band.size();
    if (!in_band && !piece.link) continue;
    if (!in_band || box.Max.y < visible.Min.y || box.Min.y > visible.Max.y) {
      // Out of view, a link is still a Tab stop: tabbing to it scrolls it in.
      if (piece.link) detail::interact(box, ImGui::GetCurrentWindow()->GetID(piece.link_id), true);
      continue;
    }
    switch (piece.kind) {
      case NotesPiece::Kind::rule:
        draw->AddLine(box.Min, {box.Max.x, box.Min.y}, piece.color.u32(), 1.0f);
        break;
      case NotesPiece::Kind::diamond: {
        const ImVec2 c = box.GetCenter();
        const float r = piece.half_diagonal;
        draw->AddQuadFilled({c.x, c.y - r}, {c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}, piece.color.u32());
        break;
      }
      case NotesPiece::Kind::text: {
        if (piece.link) {
          const ImGuiID id = ImGui::GetCurrentWindow()->GetID(piece.link_id);
          const detail::Interaction in = detail::interact(box, id, true);
          frame.target(*piece.link, box);
          if (in.hovered) {
            tooltip(*piece.link);
            draw->AddLine({box.Min.x, box.Max.y - 2}, {box.Max.x, box.Max.y - 2}, scaled(GOLD, 0.9f).u32(), 1.0f);
          }
          detail::hand_cursor(in.hovered);
          if (in.pressed) clicked = *piece.link;
        }
        if (piece.link) paint_focus_marker(box, ImGui::GetCurrentWindow()->GetID(piece.link_id));
        paint_text(draw, font(piece.family, piece.size), box.Min, piece.color, piece.text);
        break;
      }
    }
  }
  return clicked;
}

// The notes area's content for the published notes; returns a clicked link.
std::optional<std::string> draw_notes(const Frame& frame, NotesCache& notes) {
  using Kind = engine::NewsStatus::Kind;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const FontRef body = font(Family::proportional, 16);
  const engine::NewsStatus& news = frame.snapshot.news;
  std::optional<std::string> clicked;
  float height = 0;
  switch (news.kind) {
    case Kind::loading: {
      const float row = std::max(16.0f, body.size);
      paint_spinner(draw, ImRect(origin + ImVec2(0, (row - 16) * 0.5f), origin + ImVec2(16, (row + 16) * 0.5f)),
                    frame.time);
      paint_text(draw, body, origin + ImVec2(16 + ITEM_SPACING.x, (row - body.size) * 0.5f), MUTED,
                 "Loading patch notes…");
      height = row;
      break;
    }
    case Kind::none:
      height = 6 + paint_wrapped_text(draw, body, origin + ImVec2(0, 6), MUTED,
                                      "No patch notes were published with this version yet.", width);
      break;
    case Kind::unavailable: {
      // A connection is what is missing only when the server could not be
      // reached; when it answered, the notes were there but not to be shown
      // (release data turned down, notes the signed release does not vouch for).
      const engine::UpdateCheck& check = frame.snapshot.update_check;
      const bool answered = check.kind == engine::UpdateCheck::Kind::available || check.refused;
      const std::string text =
          answered ? std::string("Patch notes aren't available right now. You can still play the installed version.")
                   : fmt::format("Patch notes need a connection to {}. You can still play the installed version.",
                                 SITE_HOST);
      frame.text("notes_message", text);
      height = 6 + paint_wrapped_text(draw, body, origin + ImVec2(0, 6), MUTED, text, width);
      break;
    }
    case Kind::loaded: {
      const NotesLayout& layout = notes.layout(news.news, width, ITEM_SPACING.y, atlas_generation(), screen_metrics());
      clicked = paint_notes(frame, layout, origin);
      height = layout.height;
      break;
    }
  }
  // The content's size, for the scroll bar.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy({width, height});
  return clicked;
}

}  // namespace

std::optional<std::string> draw_news_card(const Frame& frame, const ImRect& card, NotesCache& notes) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float xl = card.Min.x, xr = card.Max.x, top = card.Min.y;
  paint_shadow(draw, card, kRounding, kCardShadow);
  draw->AddRectFilled(card.Min, card.Max, kCardFill.u32(), kRounding);
  draw->AddRect(card.Min, card.Max, BORDER.u32(), kRounding, 0, 1.0f);

  constexpr std::string_view kCaption = "Patch notes";
  paint_caption(draw, {xl + kPadding, top + 20}, kCaption, GOLD);
  const engine::NewsStatus& news = frame.snapshot.news;
  if (news.kind == engine::NewsStatus::Kind::loaded && news.news) {
    // The version and date are the server's words: kept to one line in the
    // room the caption leaves, so no text of theirs can cover it or leave the card.
    const float caption_end =
        xl + kPadding + text_size(font(Family::bold, CAPTION_SIZE), upper_case(kCaption), CAPTION_LETTER_SPACING).x +
        kCaptionGap;
    const FontRef small = font(Family::proportional, 14);
    const std::string line = fit_line(release_line(*news.news), xr - kPadding - caption_end,
                                      [&](std::string_view text) { return text_size(small, text).x; });
    paint_text(draw, small, {xr - kPadding - text_size(small, line).x, top + 21}, MUTED, line);
    frame.text("release_line", line);
  }
  const float ys = card.Max.y - 46;
  for (float y : {top + 50, ys}) draw->AddLine({xl + 1, y}, {xr - 1, y}, BORDER.u32(), 1.0f);

  const ImRect area({xl + kPadding, top + 64}, {xr - 10, ys - 8});
  // Reported before the links in it, which name the focus when one has it.
  frame.target("notes", area);
  ImGui::SetCursorScreenPos(area.Min);
  std::optional<std::string> clicked;
  // Flattened, so that Tab reaches the notes' links and goes on to the footer.
  if (ImGui::BeginChild("##notes", area.GetSize(), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened)) {
    clicked = draw_notes(frame, notes);
    // Into the darkest ground rather than the card's fill, which would leave
    // a sliced line showing faintly through.
    fade_cut_edges(INK);
  }
  ImGui::EndChild();

  ImGui::SetCursorScreenPos({xl + kPadding, ys + 9});
  const std::string footer = fmt::format("All updates on {}", SITE_HOST);
  if (text_link(footer, font(Family::proportional, 14.5f), MUTED)) clicked = frame.site_link("/updates/");
  frame.target("footer", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  return clicked;
}

}  // namespace launcher::gui
