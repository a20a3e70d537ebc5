#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "manifest/ed25519.h"

namespace launcher::manifest {

bool ed25519_verify(std::string_view message, const Signature& signature, const PublicKey& key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes the message itself, so no digest is named and the whole
  // message goes in one call.
  const bool verified = pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A refused signature leaves its reason in the thread's error queue, where
  // the TLS code of a later download on this thread would find it as its own.
  ERR_clear_error();
  return verified;
}

}  // namespace launcher::manifest
