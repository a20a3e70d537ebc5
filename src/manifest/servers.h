// The download servers of one run: the base URL and, unless a base was given
// at start, the build's fallback bases after it, in order. A server that
// failed is passed over for the rest of the run; copies share that record, so
// the engine's worker, the self-update and every download see the same one.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/build_config.h"
#include "core/error.h"
#include "manifest/endpoints.h"
#include "manifest/manifest.h"

namespace launcher::manifest {

class Servers {
 public:
  // One server and no fallback. Implicit: a single base URL is the usual case.
  Servers(BaseUrl only);  // NOLINT(google-explicit-constructor)
  explicit Servers(std::vector<BaseUrl> in_order);

  // The first server: the one a base given at start names, or the default.
  const BaseUrl& first() const;
  std::size_t size() const;

  // The servers not yet failed, in order. When every one has failed, the
  // network itself was most likely down (a laptop asleep, a dropped Wi-Fi):
  // all of them are tried again rather than none for the rest of the run.
  std::vector<BaseUrl> usable() const;
  // Logs the failure and passes `server` over from now on.
  void mark_failed(const BaseUrl& server, const Error& why) const;

 private:
  struct Record;
  std::shared_ptr<Record> record_;
};

// The servers for a run. `base_given` (--base-url or DUNMARROW_DOWNLOAD_URL)
// means that one base and no fallback. Otherwise the comma-separated
// `fallbacks` follow it; each is checked like any base URL, and one that is
// not valid is logged and left out. Fails only when `base` is not valid.
Result<Servers> choose_servers(std::string_view base, bool base_given, std::string_view fallbacks = FALLBACK_URLS);

// Whether `error` says the server never answered: it could not be reached,
// timed out, or failed with a 5xx. An answer of any other kind (a 404, a bad
// manifest, a bad signature) is the server's word and is not retried elsewhere.
bool is_unanswered(const Error& error);

// A manifest and the server it came from.
struct ServedManifest {
  Manifest manifest;
  BaseUrl server;
};

// The manifest (and its signature) from the first usable server that answers;
// the ones that do not are marked failed. The log names the server it came from.
Result<ServedManifest> fetch_manifest(const Servers& servers, const FetchTimeouts& timeouts = {},
                                      std::span<const PublicKey> trusted_keys = build_release_keys());

}  // namespace launcher::manifest
