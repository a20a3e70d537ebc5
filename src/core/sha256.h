// Incremental SHA-256 over OpenSSL's EVP interface (which uses the CPU's SHA
// instructions where present).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <openssl/types.h>

namespace launcher {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  void update(const void* data, std::size_t size);
  // Finishes the digest and returns it as 64 lower-case hexadecimal characters.
  // The state is reset afterwards, ready for a new message.
  std::string finish_hex();
  void reset();

 private:
  EVP_MD_CTX* ctx_;
};

std::string sha256_hex(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view text);

}  // namespace launcher
