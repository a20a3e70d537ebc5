#include "core/utf8.h"
#include "core/win32.h"

namespace launcher {

// An unpaired surrogate becomes U+FFFD.
std::string path_text(const std::filesystem::path& path) { return win32::narrow(path.native()); }

}  // namespace launcher
