#include "manifest/tls_trust.h"

namespace launcher::manifest {

// Schannel checks servers against the Windows certificate store, which every
// installation has: neither a bundle nor a folder is named.
const TlsTrustSearch& system_tls_trust() {
  static const TlsTrustSearch search{TlsTrust{}, {}};
  return search;
}

}  // namespace launcher::manifest
