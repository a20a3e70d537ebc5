#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>

#include "core/hex.h"
#include "manifest/release_signing.h"

namespace launcher::manifest {

namespace {

using BioHandle = std::unique_ptr<BIO, decltype(&BIO_free)>;

// `context` with the library's latest error as its cause.
Error crypto_error(std::string context) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::move(context));
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error(std::move(context)).with_cause(Error(text));
}

}  // namespace

struct SigningKey::Material {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
};

namespace {

std::shared_ptr<const SigningKey::Material> own(EVP_PKEY* key) {
  auto material = std::make_shared<SigningKey::Material>();
  material->key.reset(key);
  return material;
}

}  // namespace

Result<SigningKey> SigningKey::generate() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
    return fail(crypto_error("generating an Ed25519 key"));
  return SigningKey(own(key));
}

Result<SigningKey> SigningKey::from_pem(std::string_view pem, std::optional<std::string_view> pass_phrase) {
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return fail(crypto_error("reading the key"));
  // OpenSSL copies the pass phrase out of the callback's buffer; without one
  // its own callback asks on the terminal.
  pem_password_cb* callback = nullptr;
  void* callback_data = nullptr;
  if (pass_phrase) {
    callback = [](char* buffer, int size, int, void* data) -> int {
      const auto* phrase = static_cast<const std::string_view*>(data);
      if (phrase->size() > static_cast<std::size_t>(size)) return -1;
      std::copy(phrase->begin(), phrase->end(), buffer);
      return static_cast<int>(phrase->size());
    };
    callback_data = &*pass_phrase;
  }
  std::shared_ptr<const Material> key = own(PEM_read_bio_PrivateKey(bio.get(), nullptr, callback, callback_data));
  if (!key->key && is_encrypted_pem(pem)) {
    ERR_clear_error();  // the library's text ("bad decrypt") says less than this
    return fail("wrong pass phrase");
  }
  if (!key->key) return fail(crypto_error("not a PEM private key"));
  if (EVP_PKEY_get_id(key->key.get()) != EVP_PKEY_ED25519) return fail("not an Ed25519 key");
  return SigningKey(std::move(key));
}

Result<std::string> SigningKey::private_pem() const {
  BioHandle bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail(crypto_error("writing the key"));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

PublicKey SigningKey::public_key() const {
  PublicKey key{};
  std::size_t size = key.size();
  // Cannot fail for an Ed25519 key, whose public half is always 32 bytes.
  EVP_PKEY_get_raw_public_key(key_->key.get(), key.data(), &size);
  return key;
}

Result<std::string> SigningKey::sign(std::string_view manifest) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Signature signature{};
  std::size_t size = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(manifest.data()),
                     manifest.size()) != 1 ||
      size != signature.size())
    return fail(crypto_error("signing the manifest"));
  return hex_encode(signature) + "\n";
}

}  // namespace launcher::manifest
