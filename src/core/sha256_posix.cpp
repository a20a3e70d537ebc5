/*
 * Computes SHA-256 through an OpenSSL context that is initialised on construction and again after
 * each digest.
 */
#include <openssl/evp.h>

#include <cstdlib>

#include "core/hex.h"
#include "core/sha256.h"

namespace launcher {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->ctx == nullptr) std::abort();  // out of memory
  reset();
}

Sha256::~Sha256() = default;

void Sha256::reset() {
  if (EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

void Sha256::update(const void* data, std::size_t size) {
  // An empty span may carry a null pointer and adds nothing to the digest.
  if (size != 0) EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest, &length);
  std::string hex = hex_encode(std::span<const std::uint8_t>(digest, length));
  // A finalised context takes no more data until it is initialised again.
  reset();
  return hex;
}

}  // namespace launcher
