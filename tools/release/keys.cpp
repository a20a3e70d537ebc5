/*
 * Reads a release key to sign with, or makes a new pair. Both paths return the first failure as an
 * error. Reading settles where the pass phrase comes from before the key is parsed, so a run
 * without a terminal fails at once and does not wait for an answer. Making a pair does all work in
 * memory before the first file is written.
 */
#include "release/keys.h"

#include <fmt/format.h>

#include <cstdio>

#include "core/atomic_file.h"
#include "core/hex.h"
#include "release/system.h"

namespace fs = std::filesystem;
using launcher::Error;
using launcher::fail;
using launcher::Result;
using launcher::Status;
using launcher::manifest::SigningKey;

namespace release {

Result<SigningKey> read_signing_key(const fs::path& file, const std::optional<fs::path>& pass_file) {
  const std::string context = fmt::format("reading the release key {}", file.string());
  Result<std::string> pem = launcher::read_whole_file(file);
  if (!pem) return fail(pem.error().wrap(context));
  std::optional<std::string> pass_phrase;
  if (pass_file) {
    Result<std::string> text = launcher::read_whole_file(*pass_file);
    if (!text) return fail(text.error().wrap(fmt::format("reading the pass phrase file {}", pass_file->string())));
    // The first line, so that a file written by `echo` works as one written by `printf`.
    std::string line = text->substr(0, text->find('\n'));
    // A file with Windows line ends leaves a carriage return after the cut at the newline, which
    // would otherwise count as part of the pass phrase.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pass_phrase = std::move(line);
  } else if (launcher::manifest::is_encrypted_pem(*pem) && !stdin_is_terminal()) {
    return fail(Error("the key is encrypted and there is no terminal to ask for its pass phrase; give it with "
                      "--sign-pass-file FILE")
                    .wrap(context));
  }
  // Without a pass phrase file the key is either not encrypted or there is a terminal to ask on;
  // the branch above has refused the rest.
  Result<SigningKey> key =
      pass_phrase ? SigningKey::from_pem(*pem, std::string_view(*pass_phrase)) : SigningKey::from_pem(*pem);
  if (!key) return fail(key.error().wrap(context));
  return key;
}

Status make_key(const fs::path& private_file) {
  const fs::path public_file = fs::path(private_file.string() + ".pub");
  // Neither file is ever replaced: losing a release key in use would strand
  // every launcher built with it.
  for (const fs::path& p : {private_file, public_file}) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing.
    if (fs::exists(fs::symlink_status(p, ec))) return fail(fmt::format("{} exists already", p.string()));
  }
  Result<SigningKey> key = SigningKey::generate();
  if (!key) return fail(key.error());
  Result<std::string> pem = key->private_pem();
  if (!pem) return fail(pem.error());
  // The same text goes to the .pub file and to the printed build setting, so the two agree.
  const std::string public_hex = launcher::hex_encode(key->public_key());
  Status written = write_new_private_file(private_file, *pem);
  if (!written) return fail(written.error());
  written = launcher::write_file_atomically(public_file, public_hex + "\n");
  if (!written) return fail(written.error().wrap(fmt::format("writing {}", public_file.string())));
  std::printf("wrote %s (the private key: keep it off the download server)\n", private_file.string().c_str());
  std::printf("wrote %s\n", public_file.string().c_str());
  std::printf("DUNMARROW_RELEASE_KEY=%s\n", public_hex.c_str());
  return {};
}

}  // namespace release
