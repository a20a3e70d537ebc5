// Hand-written JSON output for the documents whose exact bytes matter (the
// settings file, the pointer, the file list).
#pragma once

#include <string>
#include <string_view>

namespace launcher::json {

// Appends `text` as a JSON string literal: quotation mark, backslash and
// control characters escaped; everything else (UTF-8 included) as it is.
void append_string(std::string& out, std::string_view text);

}  // namespace launcher::json
