#include "manifest/proxy.h"

namespace launcher::manifest {

// Linux keeps no proxy settings of its own beyond the environment, which
// libcurl reads by its own rules.
std::optional<std::string> system_proxy_for(std::string_view) { return std::nullopt; }

}  // namespace launcher::manifest
