#include <gcrypt.h>

#include <cstdlib>
#include <memory>

#include "manifest/ed25519.h"
#include "manifest/gcrypt_ready_win32.h"

namespace launcher::manifest {
namespace {

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;

}  // namespace

// The version check does it and is safe to repeat from any thread.
void ensure_gcrypt_ready() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) std::abort();  // the linked library is older than its header
    // The launcher handles public keys alone; the release tool's private key
    // is in its own memory anyway, read from a file.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

bool ed25519_verify(std::string_view message, const Signature& signature, const PublicKey& key) {
  ensure_gcrypt_ready();
  gcry_sexp_t raw = nullptr;
  if (gcry_sexp_build(&raw, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0) {
    return false;
  }
  Sexp public_key(raw);
  // The message goes in whole and unhashed: Ed25519 hashes it itself.
  if (gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0) {
    return false;
  }
  Sexp data(raw);
  if (gcry_sexp_build(&raw, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0) {
    return false;
  }
  Sexp sig(raw);
  return gcry_pk_verify(sig.get(), data.get(), public_key.get()) == 0;
}

}  // namespace launcher::manifest
