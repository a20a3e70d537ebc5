#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "manifest/tls_trust.h"

namespace launcher::manifest {

namespace {

constexpr std::string_view LOG_TARGET = "launcher::manifest";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

const TlsTrustSearch& system_tls_trust() {
  static std::once_flag once;
  static TlsTrustSearch search;
  // Threads arriving during the first search wait here, so none sees a half-filled result.
  std::call_once(once, [] {
    search = find_tls_trust(variable("SSL_CERT_FILE"), variable("SSL_CERT_DIR"), "/");
    if (!search.trust) {
      log::warn(LOG_TARGET, "{}", no_tls_trust_message(search));
    } else if (search.trust->bundle) {
      log::info(LOG_TARGET, "HTTPS trusts the certificate authorities in {}", search.trust->bundle->string());
    } else {
      // A trust without a bundle has a folder here, so the dereference holds.
      log::info(LOG_TARGET, "HTTPS trusts the certificate authorities in the folder {}",
                search.trust->folder->string());
    }
  });
  return search;
}

// OpenSSL, as libcurl drives it, checks no revocation unless told where to
// find a list, so there is nothing to relax; its defaults stand.
long tls_library_options() { return 0; }

}  // namespace launcher::manifest
