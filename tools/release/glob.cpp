#include "release/glob.h"

#include <cstddef>
#include <optional>

namespace release {

namespace {

// Whether the set starting at `pattern[at]` ("[" already seen at at - 1)
// holds `c`; sets the index past the "]". None when the set has no "]", and
// then the "[" is an ordinary character.
std::optional<bool> in_set(std::string_view pattern, std::size_t& at, char c) {
  std::size_t i = at;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char low = pattern[i];
    if (low == '\\' && i + 1 < pattern.size()) low = pattern[++i];
    ++i;
    char high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      high = pattern[i + 1];
      i += 2;
      if (high == '\\' && i < pattern.size()) high = pattern[i++];
    }
    const auto u = static_cast<unsigned char>(c);
    if (static_cast<unsigned char>(low) <= u && u <= static_cast<unsigned char>(high)) found = true;
  }
  if (i >= pattern.size()) return std::nullopt;
  at = i + 1;
  return found != negated;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view subject) {
  std::size_t p = 0, s = 0;
  // Where the last "*" was and the subject position it was tried against:
  // on a mismatch it takes one more character, unless that is a "/".
  std::optional<std::size_t> star_p, star_s;
  for (;;) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        while (p < pattern.size() && pattern[p] == '*') ++p;
        star_p = p;
        star_s = s;
        continue;
      }
      if (s < subject.size() && subject[s] != '/') {
        if (c == '?') {
          ++p, ++s;
          continue;
        }
        if (c == '[') {
          std::size_t after = p + 1;
          if (std::optional<bool> hit = in_set(pattern, after, subject[s])) {
            if (*hit) {
              p = after, ++s;
              continue;
            }
          } else if (subject[s] == '[') {
            ++p, ++s;
            continue;
          }
        }
      }
      if (s < subject.size() && c != '?' && c != '[' && c != '*') {
        const bool escaped = c == '\\' && p + 1 < pattern.size();
        const char literal = escaped ? pattern[p + 1] : c;
        if (subject[s] == literal) {
          p += escaped ? 2 : 1, ++s;
          continue;
        }
      }
    } else if (s == subject.size()) {
      return true;
    }
    // A mismatch: let the last "*" take one more character, never a "/".
    if (!star_p || *star_s >= subject.size() || subject[*star_s] == '/') return false;
    p = *star_p;
    s = ++*star_s;
  }
}

}  // namespace release
