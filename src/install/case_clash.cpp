/*
 * Finds archive names that differ only in letter case by folding each path component to capitals
 * and walking a tree keyed by parent and folded text. The first spelling seen at each node is
 * kept, and a later name that reaches the node spelt differently is refused. The folding decodes
 * UTF-8, looks each character up in a range table and encodes the result again.
 */
#include "install/case_clash.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace launcher::install {
namespace {

struct CaseRange {
  char32_t first;
  char32_t last;
  std::uint8_t step;  // 1: every character of the range; 2: every other one
  std::int32_t delta;
};

// Must be sorted by `first` with no overlaps, since capital_of searches it by halving.
constexpr std::array kUpperCase = std::to_array<CaseRange>({
#include "install/upper_case_table.inc"
});

char32_t capital_of(char32_t c) {
  // Finds the first range starting after `c`, so the one before it is the only range that can hold
  // `c`.
  const auto* after = std::upper_bound(kUpperCase.begin(), kUpperCase.end(), c,
                                       [](char32_t value, const CaseRange& r) { return value < r.first; });
  if (after == kUpperCase.begin()) return c;
  const CaseRange& r = *(after - 1);
  // With step 2, a range starting at 0x101 covers 0x103 but not 0x102.
  if (c > r.last || (c - r.first) % r.step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

// Writes at most three bytes, so `c` must stay below 0x10000.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // Only one-, two- and three-byte sequences reach the table's plane. Names
    // are well-formed UTF-8 by now; anything else is copied byte by byte.
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead >= 'a' && lead <= 'z' ? lead - 'a' + 'A' : lead));
      ++i;
    } else if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() && (byte(i + 1) & 0xC0) == 0x80) {
      // For example, 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
      append_utf8(out, capital_of(static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F))));
      i += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && i + 2 < text.size() && (byte(i + 1) & 0xC0) == 0x80 &&
               (byte(i + 2) & 0xC0) == 0x80) {
      const auto c =
          static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F));
      append_utf8(out, capital_of(c));
      i += 3;
    } else {
      // Four-byte sequences pass through here one byte at a time, unchanged.
      out.push_back(static_cast<char>(lead));
      ++i;
    }
  }
  return out;
}

Status CaseClashCheck::add(std::string_view name) {
  std::string_view rest = name;
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // The index this name gets if it is stored below.
  const std::size_t entry = names_.size();
  bool added = false;
  std::size_t parent = 0;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view text = rest.substr(0, slash);
    // The size is taken before the push, so it is the new component's index. After
    // "Dunmarrow/Data/a", the name "Dunmarrow/data/b" finds "DATA" under the same parent, spelt
    // "Data", and fails.
    auto [it, inserted] = children_.try_emplace(std::pair{parent, upper_case(text)}, components_.size());
    if (inserted) {
      components_.push_back(Component{std::string(text), entry});
      added = true;
    } else if (const Component& earlier = components_[it->second]; earlier.text != text) {
      // Below a new component everything is new, so a clash can only turn up before this call has
      // inserted anything.
      return fail(fmt::format("archive paths differ only in letter case: {} and {}", names_[earlier.entry], name));
    }
    parent = it->second;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Repeated names are not stored, as no component refers to them.
  if (added) names_.emplace_back(name);
  return {};
}

}  // namespace launcher::install
