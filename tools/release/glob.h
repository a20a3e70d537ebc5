// The patterns of --exclude, matched the same way on every system (the C
// library's fnmatch is not on Windows, and PathMatchSpec reads them otherwise).
#pragma once

#include <string_view>

namespace release {

// Whether `subject` matches `pattern` as the shell matches a path: `*` is any
// run of characters and `?` any one character, neither crossing a "/";
// `[abc]`, `[a-z]` and `[!abc]` (or `[^abc]`) are one character of a set;
// `\` takes the next character as it is. Characters are bytes, so a multi-byte
// UTF-8 character is matched by as many `?` as it has bytes, or by `*`.
bool glob_matches(std::string_view pattern, std::string_view subject);

}  // namespace release
