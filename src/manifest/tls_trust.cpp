/*
 * Picks the certificate bundle or folder for HTTPS and records each place considered. Values given
 * by the caller win outright and skip the search; otherwise the first existing bundle is taken,
 * and the folder is only a last resort. An empty trust in the result is what leads to the message
 * built from the recorded places.
 */
#include "manifest/tls_trust.h"

#include <fmt/format.h>

#include <system_error>

#include "core/utf8.h"

namespace launcher::manifest {

namespace {

// "/etc/ssl/cert.pem" under `root`.
std::filesystem::path under(const std::filesystem::path& root, const char* place) {
  // The leading slash has to go: joining an absolute path with "/" would replace root instead of
  // extending it.
  return root / std::filesystem::path(place).relative_path();
}

std::string joined(const std::vector<std::filesystem::path>& paths) {
  std::string text;
  for (const auto& path : paths) {
    if (!text.empty()) text += ", ";
    text += path_text(path);
  }
  return text;
}

}  // namespace

TlsTrustSearch find_tls_trust(const std::optional<std::string>& cert_file, const std::optional<std::string>& cert_dir,
                              const std::filesystem::path& root) {
  TlsTrustSearch search;
  const bool file_set = cert_file && !cert_file->empty();
  const bool dir_set = cert_dir && !cert_dir->empty();
  // The variables are the player's word: taken as they are, even when the
  // place is missing, so a mistake shows up as a TLS error naming it.
  if (file_set || dir_set) {
    // With both values set, both are passed on; neither overrides the other.
    TlsTrust trust;
    if (file_set) trust.bundle = *cert_file;
    if (dir_set) trust.folder = *cert_dir;
    if (file_set) search.looked_at.emplace_back(*cert_file);
    if (dir_set) search.looked_at.emplace_back(*cert_dir);
    search.trust = std::move(trust);
    return search;
  }
  // With an error code these checks do not throw, and a place that cannot be examined counts as
  // absent.
  std::error_code ec;
  for (const char* place : TLS_BUNDLES) {
    std::filesystem::path path = under(root, place);
    search.looked_at.push_back(path);
    if (std::filesystem::is_regular_file(path, ec)) {
      search.trust = TlsTrust{path, std::nullopt};
      return search;
    }
  }
  std::filesystem::path folder = under(root, TLS_FOLDER);
  search.looked_at.push_back(folder);
  if (std::filesystem::is_directory(folder, ec)) search.trust = TlsTrust{std::nullopt, folder};
  return search;
}

std::string no_tls_trust_message(const TlsTrustSearch& search) {
  return fmt::format(
      "this system has no certificate authorities for checking secure connections (looked at {}); install the "
      "distribution's ca-certificates package or set SSL_CERT_FILE",
      joined(search.looked_at));
}

}  // namespace launcher::manifest
