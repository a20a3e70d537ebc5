// Incremental SHA-256 from the platform's crypto library: OpenSSL's EVP
// interface on Linux (sha256_posix.cpp), CNG on Windows (sha256_win32.cpp);
// both use the CPU's SHA instructions where present.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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
  struct State;  // the platform's hash object
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view text);

}  // namespace launcher
