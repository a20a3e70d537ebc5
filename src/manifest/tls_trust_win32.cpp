#include "manifest/tls_trust.h"

#include <curl/curl.h>

namespace launcher::manifest {

// Schannel checks servers against the Windows certificate store, which every
// installation has: neither a bundle nor a folder is named.
const TlsTrustSearch& system_tls_trust() {
  static const TlsTrustSearch search{TlsTrust{}, {}};
  return search;
}

// Schannel asks for the revocation status of every certificate in the chain
// and by default refuses the connection when it cannot get one. The
// certificates that TLS-inspecting antivirus and company proxies issue on the
// fly name no revocation list or one that cannot be reached, so every request
// would fail on those machines. Best effort still refuses a certificate whose
// revocation is known; it only lets a missing or unreachable answer pass.
long tls_library_options() { return CURLSSLOPT_REVOKE_BEST_EFFORT; }

}  // namespace launcher::manifest
