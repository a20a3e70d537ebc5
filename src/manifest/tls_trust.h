// Where HTTPS finds the certificate authorities it trusts. The release
// launcher carries its own TLS library, which knows no distribution's store,
// so the launcher looks for the store itself once per process: the
// SSL_CERT_FILE and SSL_CERT_DIR variables when set, else the first bundle
// that exists of the distributions' usual places, else the folder
// /etc/ssl/certs. On Windows the TLS library uses the system's own store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher::manifest {

// Neither given: the TLS library's own store.
struct TlsTrust {
  std::optional<std::filesystem::path> bundle;  // one file of PEM certificates
  std::optional<std::filesystem::path> folder;  // certificates under hashed names
};

struct TlsTrustSearch {
  std::optional<TlsTrust> trust;  // none when nothing was found
  std::vector<std::filesystem::path> looked_at;
};

// The bundles in the order they are tried: Debian, Ubuntu, Arch and SteamOS;
// Fedora and RHEL; openSUSE; Alpine and others.
inline constexpr const char* TLS_BUNDLES[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
inline constexpr const char* TLS_FOLDER = "/etc/ssl/certs";

// The search itself, with the two variables' values (empty counts as unset)
// and the places above looked up under `root` ("/" on a real system).
TlsTrustSearch find_tls_trust(const std::optional<std::string>& cert_file, const std::optional<std::string>& cert_dir,
                              const std::filesystem::path& root);

// The search on this system, made on first use and logged (target
// "launcher::manifest"); the same answer for the rest of the process. On
// Windows a trust that names neither a bundle nor a folder: the system store.
const TlsTrustSearch& system_tls_trust();

// The sentence an HTTPS request fails with when no store was found.
std::string no_tls_trust_message(const TlsTrustSearch& search);

// The TLS library's options for every HTTPS connection, to the server and to
// an HTTPS proxy alike (libcurl's CURLSSLOPT_* bits): how this platform's TLS
// library treats revocation data it cannot get.
long tls_library_options();

}  // namespace launcher::manifest
