#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstdlib>

#include "core/hex.h"
#include "core/sha256.h"

namespace launcher {

// A reusable hash object: finishing it leaves it ready for the next message,
// so reset() has nothing to do once a message is finished.
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool dirty = false;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

namespace {

// One provider for the whole process: opening one is slow, and hash objects
// may be created from it on any thread. It is never closed.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_HASH_REUSABLE_FLAG))) {
      std::abort();  // CNG's SHA-256 is part of every supported Windows
    }
    return opened;
  }();
  return provider;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(
          BCryptCreateHash(sha256_provider(), &state_->hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG))) {
    std::abort();  // out of memory
  }
}

Sha256::~Sha256() = default;

void Sha256::reset() {
  if (!state_->dirty) return;
  unsigned char discard[32];
  BCryptFinishHash(state_->hash, discard, sizeof discard, 0);
  state_->dirty = false;
}

void Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, chunk, 0))) std::abort();
    bytes += chunk;
    size -= chunk;
    state_->dirty = true;
  }
}

std::string Sha256::finish_hex() {
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) std::abort();
  state_->dirty = false;
  return hex_encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

}  // namespace launcher
