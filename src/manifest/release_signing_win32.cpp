#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "core/hex.h"
#include "manifest/gcrypt_ready_win32.h"
#include "manifest/release_signing.h"

namespace launcher::manifest {

// The 32-byte secret seed of RFC 8032, the whole of an Ed25519 private key,
// and its public half.
struct SigningKey::Material {
  std::array<unsigned char, 32> seed{};
  PublicKey public_key{};
};

namespace {

constexpr std::string_view PEM_BEGIN = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view PEM_END = "-----END PRIVATE KEY-----";
// PKCS#8 version 1 with the Ed25519 algorithm (RFC 8410), then the seed: what
// OpenSSL writes for an Ed25519 key, byte for byte.
constexpr std::array<unsigned char, 16> PKCS8_ED25519_PREFIX{0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                             0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::string_view BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpFree>;
struct CtxFree {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
struct MpiFree {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};

Error gcrypt_error(std::string context, gcry_error_t code) {
  return Error(std::move(context)).with_cause(Error(gcry_strerror(code)));
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) text += k <= n ? BASE64[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

// None for text that is not base64 (line breaks and spaces are skipped).
std::optional<std::string> base64_decode(std::string_view text) {
  std::string bytes;
  std::uint32_t group = 0;
  int bits = 0;
  bool padded = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const std::size_t value = BASE64.find(c);
    if (value == std::string_view::npos || padded) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xff);
    }
  }
  return bytes;
}

// The public key of `seed`, which libgcrypt derives from the secret when the
// key names no public point.
Result<PublicKey> public_key_of(const std::array<unsigned char, 32>& seed) {
  gcry_sexp_t raw = nullptr;
  if (gcry_error_t e = gcry_sexp_build(&raw, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                                       static_cast<int>(seed.size()), seed.data()))
    return fail(gcrypt_error("reading the key", e));
  Sexp key(raw);
  gcry_ctx_t raw_ctx = nullptr;
  if (gcry_error_t e = gcry_mpi_ec_new(&raw_ctx, key.get(), nullptr)) return fail(gcrypt_error("reading the key", e));
  std::unique_ptr<std::remove_pointer_t<gcry_ctx_t>, CtxFree> ctx(raw_ctx);
  std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiFree> q(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
  if (!q || !gcry_mpi_get_flag(q.get(), GCRYMPI_FLAG_OPAQUE)) return fail("deriving the public key failed");
  unsigned int bits = 0;
  const auto* data = static_cast<const unsigned char*>(gcry_mpi_get_opaque(q.get(), &bits));
  PublicKey public_key{};
  if (data == nullptr || bits != public_key.size() * 8) return fail("deriving the public key failed");
  std::memcpy(public_key.data(), data, public_key.size());
  return public_key;
}

Result<std::shared_ptr<const SigningKey::Material>> material_of(const std::array<unsigned char, 32>& seed) {
  Result<PublicKey> public_key = public_key_of(seed);
  if (!public_key) return fail(public_key.error());
  auto material = std::make_shared<SigningKey::Material>();
  material->seed = seed;
  material->public_key = *public_key;
  return std::shared_ptr<const SigningKey::Material>(std::move(material));
}

}  // namespace

Result<SigningKey> SigningKey::generate() {
  ensure_gcrypt_ready();
  std::array<unsigned char, 32> seed{};
  gcry_randomize(seed.data(), seed.size(), GCRY_VERY_STRONG_RANDOM);
  Result<std::shared_ptr<const Material>> material = material_of(seed);
  if (!material) return fail(material.error());
  return SigningKey(std::move(*material));
}

Result<SigningKey> SigningKey::from_pem(std::string_view pem, std::optional<std::string_view> /*pass_phrase*/) {
  ensure_gcrypt_ready();
  if (is_encrypted_pem(pem))
    return fail(
        "the key is encrypted, and the Windows release tool reads unencrypted keys only; sign on Linux, or "
        "keep the key unencrypted in the build machine's secret store");
  const std::size_t begin = pem.find(PEM_BEGIN);
  const std::size_t end = begin == pem.npos ? pem.npos : pem.find(PEM_END, begin);
  if (end == pem.npos) return fail("not a PEM private key");
  std::optional<std::string> der = base64_decode(pem.substr(begin + PEM_BEGIN.size(), end - begin - PEM_BEGIN.size()));
  if (!der) return fail("not a PEM private key");
  // Any other PKCS#8 key names another algorithm (or is not PKCS#8 at all).
  if (der->size() != PKCS8_ED25519_PREFIX.size() + 32 ||
      !std::equal(PKCS8_ED25519_PREFIX.begin(), PKCS8_ED25519_PREFIX.end(),
                  reinterpret_cast<const unsigned char*>(der->data()))) {
    return fail(der->size() < 8 ? "not a PEM private key" : "not an Ed25519 key");
  }
  std::array<unsigned char, 32> seed{};
  std::memcpy(seed.data(), der->data() + PKCS8_ED25519_PREFIX.size(), seed.size());
  Result<std::shared_ptr<const Material>> material = material_of(seed);
  if (!material) return fail(material.error());
  return SigningKey(std::move(*material));
}

Result<std::string> SigningKey::private_pem() const {
  std::array<unsigned char, PKCS8_ED25519_PREFIX.size() + 32> der{};
  std::copy(PKCS8_ED25519_PREFIX.begin(), PKCS8_ED25519_PREFIX.end(), der.begin());
  std::copy(key_->seed.begin(), key_->seed.end(), der.begin() + PKCS8_ED25519_PREFIX.size());
  // 48 bytes are 64 base64 characters: one line, as OpenSSL writes it.
  return std::string(PEM_BEGIN) + "\n" + base64_encode(der) + "\n" + std::string(PEM_END) + "\n";
}

PublicKey SigningKey::public_key() const { return key_->public_key; }

Result<std::string> SigningKey::sign(std::string_view manifest) const {
  gcry_sexp_t raw = nullptr;
  if (gcry_error_t e = gcry_sexp_build(&raw, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                                       static_cast<int>(key_->public_key.size()), key_->public_key.data(),
                                       static_cast<int>(key_->seed.size()), key_->seed.data()))
    return fail(gcrypt_error("signing the manifest", e));
  Sexp key(raw);
  // The message goes in whole and unhashed: Ed25519 hashes it itself.
  if (gcry_error_t e = gcry_sexp_build(&raw, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                                       static_cast<int>(manifest.size()), manifest.data()))
    return fail(gcrypt_error("signing the manifest", e));
  Sexp data(raw);
  if (gcry_error_t e = gcry_pk_sign(&raw, data.get(), key.get())) return fail(gcrypt_error("signing the manifest", e));
  Sexp result(raw);
  Signature signature{};
  // (sig-val (eddsa (r R) (s S))): R and S are 32 bytes each.
  std::size_t offset = 0;
  for (const char* part : {"r", "s"}) {
    Sexp token(gcry_sexp_find_token(result.get(), part, 0));
    std::size_t size = 0;
    const char* bytes = token ? gcry_sexp_nth_data(token.get(), 1, &size) : nullptr;
    if (bytes == nullptr || size != 32) return fail("signing the manifest gave no Ed25519 signature");
    std::memcpy(signature.data() + offset, bytes, 32);
    offset += 32;
  }
  return hex_encode(signature) + "\n";
}

}  // namespace launcher::manifest
