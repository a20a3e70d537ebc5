#!/usr/bin/env bash
# Makes the window's font subsets in src/gui/assets/fonts from the Alegreya
# and Alegreya Sans TrueType files that the npm packages
# @expo-google-fonts/alegreya 0.4.2 and @expo-google-fonts/alegreya-sans 0.4.2
# carry (Alegreya 2.009, Alegreya Sans 2.004), with fonttools' subsetter
# (Debian's python3-fonttools 4.38).
#
#   tools/make_fonts.sh
#
# The packages are installed into a temporary folder that is removed again.
# The source files are checked against the digests below, and the subsetter
# keeps each file's own time stamp, so a re-run writes the same bytes; a new
# package version means new digests here and new committed subsets.
#
# Each typeface gives two files: the main one (printable ASCII, Latin-1 and the
# typographic punctuation the screens use) and a "-pl" supplement with only the
# sixteen Polish letters, which the window merges behind the main file.
# Hinting (the TrueType instructions ttfautohint left in Alegreya Sans, the
# gasp table) and the kerning and ligature features are kept: FreeType uses the
# instructions for crisp small text.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$repo/src/gui/assets/fonts"

serif_package=@expo-google-fonts/alegreya@0.4.2
sans_package=@expo-google-fonts/alegreya-sans@0.4.2

# source file (inside node_modules/@expo-google-fonts) | SHA-256 | output base name
fonts=(
  "alegreya-sans/500Medium/AlegreyaSans_500Medium.ttf|67a4004ccd7c6061beb015465cd59d66035ccf4cf56aa3d99f254f207a3a2fea|sans-500"
  "alegreya-sans/700Bold/AlegreyaSans_700Bold.ttf|13883398da53d847135a21b2ba9b8982143bb1d393a88e3b18912d0fdba673f8|sans-700"
  "alegreya/800ExtraBold/Alegreya_800ExtraBold.ttf|4bdc9c1014fa7727e89956f077f0e551167f04148675f46e48c864cafeb75f7a|serif-800"
  "alegreya-sans/500Medium_Italic/AlegreyaSans_500Medium_Italic.ttf|f10c7e8c92dbb0e2ad9b4c337d2f49f064843db992a4a58499db4f7f19cb2192|sans-500-italic"
  "alegreya-sans/700Bold_Italic/AlegreyaSans_700Bold_Italic.ttf|129a1b7654059be4c082e06bec16eae27e81c962b66d10aef9ef1d73bef83b53|sans-700-italic"
)

# Printable ASCII and Latin-1 (which holds the middle dot and the multiplication
# sign), then: hyphen, en and em dash, curly single and
# double quotes with their low forms, bullet, ellipsis, prime and double prime,
# euro, trade mark, up and down arrows, minus.
main_unicodes="U+0020-007E,U+00A0-00FF,U+2010,U+2013-2014,U+2018-201A,U+201C-201E,U+2022,U+2026,U+2032-2033,U+20AC,U+2122,U+2191,U+2193,U+2212"
# Ą ą Ć ć Ę ę Ł ł Ń ń Ś ś Ź ź Ż ż
polish_unicodes="U+0104-0107,U+0118-0119,U+0141-0144,U+015A-015B,U+0179-017C"

# Debian's interpreter has fonttools even when another python3 comes first on
# the PATH.
python=""
for candidate in "${PYTHON:-}" python3 /usr/bin/python3; do
  if [ -n "$candidate" ] && "$candidate" -c "import fontTools.subset" 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  echo "make_fonts: no python3 with fonttools (apt-get install python3-fonttools)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
npm install --silent --no-audit --no-fund --ignore-scripts --no-save --prefix "$work" "$serif_package" "$sans_package"
packages="$work/node_modules/@expo-google-fonts"

subset() {  # source output unicodes
  "$python" -m fontTools.subset "$1" --output-file="$2" --unicodes="$3" \
    --hinting
}

mkdir -p "$out"
for entry in "${fonts[@]}"; do
  IFS='|' read -r source digest name <<<"$entry"
  actual=$(sha256sum "$packages/$source" | cut -d' ' -f1)
  if [ "$actual" != "$digest" ]; then
    echo "make_fonts: $source has SHA-256 $actual, expected $digest" >&2
    exit 1
  fi
  subset "$packages/$source" "$out/$name.ttf" "$main_unicodes"
  subset "$packages/$source" "$out/$name-pl.ttf" "$polish_unicodes"
done

cp "$packages/alegreya/LICENSE_FONT" "$out/LICENSE_FONT-Alegreya.txt"
cp "$packages/alegreya-sans/LICENSE_FONT" "$out/LICENSE_FONT-AlegreyaSans.txt"
ls -l "$out"
