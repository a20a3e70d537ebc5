#pragma once
// The files compiled into the launcher for its window: the font subsets in
// fonts/ (made by tools/make_fonts.sh) and the images beside this header (made
// by tools/make_images.py). Each accessor returns the committed file byte for
// byte; the bytes live for the whole program and are never written, so a font
// atlas may read them in place (ImGui: ImFontConfig::FontDataOwnedByAtlas =
// false, the pointer cast to non-const only to satisfy its signature).
//
// Font files come in pairs: the main file covers printable ASCII, Latin-1 and
// the typographic punctuation the screens use (dashes, curly quotes, bullet,
// ellipsis, primes, euro, trade mark, arrows up and down, minus); its "-pl"
// supplement holds only the sixteen Polish letters Ą ą Ć ć Ę ę Ł ł Ń ń Ś ś Ź ź
// Ż ż, to be merged behind it.
//
// Thread-safety: all functions may be called from any thread.

#include <span>

namespace launcher::gui::assets {

// Alegreya Sans Medium (500): the proportional family.
std::span<const unsigned char> font_sans_500();
std::span<const unsigned char> font_sans_500_pl();
// Alegreya Sans Bold (700): the "bold" family.
std::span<const unsigned char> font_sans_700();
std::span<const unsigned char> font_sans_700_pl();
// Alegreya ExtraBold (800): the "serif" family.
std::span<const unsigned char> font_serif_800();
std::span<const unsigned char> font_serif_800_pl();
// The true italic faces of the two sans weights, for italic runs.
std::span<const unsigned char> font_sans_500_italic();
std::span<const unsigned char> font_sans_500_italic_pl();
std::span<const unsigned char> font_sans_700_italic();
std::span<const unsigned char> font_sans_700_italic_pl();

// The window and taskbar icon: a 256 x 256 RGBA PNG of the launcher's mark.
std::span<const unsigned char> icon_png();
// The same mark at 64 x 64 (RGBA PNG), shown beside the brand title.
std::span<const unsigned char> logo_png();
// The landscape behind the main screen: a 1600 x 800 baseline JPEG.
std::span<const unsigned char> backdrop_jpeg();

}  // namespace launcher::gui::assets
