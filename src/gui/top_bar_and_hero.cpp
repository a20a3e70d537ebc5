// The top bar (the site's links and the settings gear, laid out from the
// right) and the hero column (tagline, title, description, the realm pill,
// the versions and the newer-launcher row).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/build_config.h"
#include "gui/regions.h"
#include "gui/widgets/interaction.h"

namespace launcher::gui {
namespace {

// The space between neighbouring links and between the rightmost link and the gear, in logical
// pixels like all the sizes here.
constexpr float kTopBarGap = 26;
constexpr float kGearSide = 38;

// A top-bar link: cream text, gold with a gold line along its box's bottom
// while hovered.
bool top_link(const Frame& frame, std::string_view text, const ImRect& box, const FontRef& bold) {
  const ImGuiID id = detail::id_of(text);
  const detail::Interaction in = detail::interact(box, id, true);
  frame.target(text, box);
  // A link that is not visible is still reported through `frame.target`, but it paints nothing and
  // cannot be pressed.
  if (!in.visible) return false;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Color color = in.hovered ? GOLD : CREAM;
  // The box is 6 pixels taller than the text (see `draw_top_bar`), so starting 3 down centres the
  // text and leaves room for the hover line below it.
  paint_text(draw, bold, {box.Min.x, box.Min.y + 3}, color, text);
  if (in.hovered) draw->AddLine({box.Min.x, box.Max.y - 1}, {box.Max.x, box.Max.y - 1}, GOLD.u32(), 1.0f);
  paint_focus_ring(text_ring_box(box), id);
  detail::hand_cursor(in.hovered);
  return in.pressed;
}

// The space the toolkit leaves between one item of a column and the next.
float item_gap() { return ITEM_SPACING.y; }

}  // namespace

// Works in two passes: the first gives each link a box and counts those that fit, the second draws
// just that many. The result carries what was pressed this frame; nothing is opened here.
TopBarResult draw_top_bar(const Frame& frame) {
  const ImRect& area = frame.layout.top_bar;
  const float centre_y = area.GetCenter().y;
  TopBarResult result;

  // Laid out from the right, the gear first; drawn from the left, so that
  // Tab meets them in reading order.
  struct Link {
    std::string_view text;
    // An owned string, because the table below fills it from strings built on the spot, while
    // `text` views literals that outlive it.
    std::string target;
    ImRect box;
  };
  // Listed from right to left: Discord ends up beside the gear and Website furthest left. The
  // order also decides which links go first when space is short.
  Link links[] = {
      {"Discord", std::string(COMMUNITY_CHAT_URL), {}},
      {"Guide", frame.site_link("/guide/"), {}},
      {"Updates", frame.site_link("/updates/"), {}},
      {"Website", frame.site_link("/"), {}},
  };
  const FontRef bold = font(Family::bold, 15.5f);
  // The right edge of the next link. With `area.Max.x` at 1000 it starts at 1000 - 38 - 26 = 936;
  // a link 60 wide then takes 876 to 936, and the next one ends at 850.
  float right = area.Max.x - kGearSide - kTopBarGap;
  std::size_t shown = 0;
  for (Link& link : links) {
    const ImVec2 size = text_size(bold, link.text) + ImVec2(0, 6);
    link.box = ImRect({right - size.x, centre_y - size.y * 0.5f}, {right, centre_y + size.y * 0.5f});
    // Leaving the loop drops this link and those after it in the table, so a narrow window loses
    // Website first and Discord last.
    if (link.box.Min.x < area.Min.x) break;  // no room left beside the brand
    ++shown;
    right = link.box.Min.x - kTopBarGap;
  }
  // Testing before decrementing keeps the unsigned index in range: 4 shown links give 3, 2, 1, 0,
  // and with none shown the body never runs.
  for (std::size_t i = shown; i-- > 0;) {
    if (top_link(frame, links[i].text, links[i].box, bold)) result.open = links[i].target;
  }

  // `icon_button` takes its place from the layout cursor, unlike the links, which are given their
  // boxes. The hover test and the rectangle below ask about the item submitted last, so no other
  // widget may come between them and the gear.
  ImGui::SetCursorScreenPos({area.Max.x - kGearSide, centre_y - kGearSide * 0.5f});
  if (icon_button("##settings", Icon::gear, kGearSide)) result.open_settings = true;
  if (ImGui::IsItemHovered()) tooltip("Settings");
  frame.target("gear", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  return result;
}

// Chooses caption, dot colour and pulsing from the kind of answer. The count is read for `known`
// alone, and just 1 takes the singular: "1 player on", but "0 players on". `unknown` falls out of
// the switch to the pulsing pill at the end.
RealmPill realm_pill(const engine::PlayerCount& players) {
  using Kind = engine::PlayerCount::Kind;
  switch (players.kind) {
    case Kind::known:
      return {fmt::format("Realm online  ·  {} {} on", players.players, players.players == 1 ? "player" : "players"),
              ONLINE, false};
    case Kind::unavailable:
      return {"Realm unreachable", DANGER, false};
    case Kind::unknown:
      break;
  }
  return {"Checking the realm…", MUTED, true};
}

// The dot's colour at low opacity. A steady halo has factor 0.175; a pulsing one swings between
// 0.25 * 0.5 = 0.125 and 0.45 * 0.5 = 0.225, so it moves evenly about the steady value. The
// absolute sine repeats whenever `time` grows by π / 2.5, about 1.26.
Color realm_halo(const RealmPill& pill, double time) {
  if (!pill.pulsing) return scaled(pill.dot, 0.175f);
  const double factor = (std::abs(std::sin(2.5 * time)) * 0.2 + 0.25) * 0.5;
  return scaled(pill.dot, static_cast<float>(factor));
}

std::string version_line(const engine::EngineState& state) {
  const std::string game = state.installed ? fmt::format("{} installed", *state.installed) : "not installed";
  return fmt::format("Game {}  ·  Launcher v{}", game, LAUNCHER_VERSION);
}

// Paints from top to bottom with `y` as the running position: each block draws at `y`, then adds
// its own height, the item gap and some extra space. Returns the address to open when the download
// link was pressed this frame, otherwise nothing.
std::optional<std::string> draw_hero(const Frame& frame) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImRect& hero = frame.layout.hero;
  const bool compact = frame.layout.compact;
  const float x = hero.Min.x;
  float y = hero.Min.y;

  const std::string_view tagline = "Private alpha · Windows & Linux · Free";
  paint_caption(draw, {x, y}, tagline, GOLD);
  // Just the height is used, so the tagline can be measured without letter spacing.
  y += text_size(font(Family::bold, CAPTION_SIZE), tagline).y + item_gap() + 8;

  // Two lines set closer than the font's own line height: each line's box is
  // centred on its row.
  const float title_size = compact ? 46 : 58;
  const FontRef serif = font(Family::serif, title_size);
  // 62.64 pixels for the 58 title and 49.68 for the compact 46. The font's line height is larger
  // than that, so the offset below is negative and each line starts slightly above its row.
  const float row = 1.08f * title_size;
  const std::string_view title[] = {"Plant the sign.", "Take the fort."};
  const float title_top = y;
  float title_width = 0;
  for (std::string_view line : title) {
    paint_text(draw, serif, {x, y + (row - serif.size) * 0.5f}, CREAM, line);
    title_width = std::max(title_width, text_size(serif, line).x);
    y += row;
  }
  frame.target("hero_title", ImRect({x, title_top}, {x + title_width, y}));
  y += item_gap() + 12;

  const std::string_view description =
      "An online RPG built around clan sieges. Sieges arrive with Season 1; until then a small group of us are "
      "testing the core game, levelling up and trying to break the server.";
  // The same width wraps the text and bounds its reported target, so a hero narrower than 460
  // narrows both.
  const float wrap = std::min(460.0f, hero.GetWidth());
  const float description_height =
      paint_wrapped_text(draw, font(Family::proportional, 17.5f), {x, y}, PARCHMENT, description, wrap);
  frame.target("hero_description", ImRect({x, y}, {x + wrap, y + description_height}));
  y += description_height + item_gap() + (compact ? 14 : 24);

  const RealmPill pill = realm_pill(frame.snapshot.players);
  const FontRef pill_font = font(Family::bold, 15);
  const ImVec2 pill_text = text_size(pill_font, pill.text);
  // The caption starts 36 in, so the extra 50 leaves 14 to its right. The corner radius of 19 is
  // half the height of 38, which makes the ends round; the height is used again when `y` moves on.
  const ImRect box({x, y}, {x + pill_text.x + 50, y + 38});
  draw->AddRectFilled(box.Min, box.Max, with_alpha(INK, 200).u32(), 19);
  draw->AddRect(box.Min, box.Max, BORDER.u32(), 19, 0, 1.0f);
  const ImVec2 dot(box.Min.x + 21, box.GetCenter().y);
  // The halo goes first so that the solid dot lies on top. With radius 8 around 21 it covers 13 to
  // 29, ending 7 pixels before the caption.
  draw->AddCircleFilled(dot, 8, realm_halo(pill, frame.time).u32(), 24);
  draw->AddCircleFilled(dot, 4.5f, pill.dot.u32(), 16);
  paint_text(draw, pill_font, {box.Min.x + 36, box.GetCenter().y - pill_text.y * 0.5f}, CREAM, pill.text);
  frame.target("realm_pill", box);
  y += 38 + item_gap() + 10;

  const FontRef small = font(Family::proportional, 14.5f);
  paint_text(draw, small, {x, y}, MUTED, version_line(frame.snapshot));
  y += small.size + item_gap();

  // The offer is the last row, so nothing below needs `y` when it is missing. A block added after
  // it would have to come before this return.
  if (!frame.snapshot.newer_launcher) return std::nullopt;
  const std::string offer = fmt::format("Launcher v{} is available.", *frame.snapshot.newer_launcher);
  paint_text(draw, small, {x, y}, GOLD, offer);
  ImGui::SetCursorScreenPos({x + text_size(small, offer).x + 6, y});
  const bool clicked = text_link("Download it", small, CREAM);
  // Reads the rectangle of the link just submitted, and does so before the click is handled so
  // that the target is reported in every frame the offer is shown.
  frame.target("Download it", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  if (clicked) return frame.site_link("/#download");
  return std::nullopt;
}

}  // namespace launcher::gui
