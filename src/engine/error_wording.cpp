#include "engine/error_wording.h"

#include <fmt/format.h>

#include "core/build_config.h"

namespace launcher::engine {

namespace {

// The sentence for one error of the chain, judged by its kind alone; none
// when this error says nothing a player could act on.
std::optional<std::string> sentence_for(const Error& e) {
  switch (e.kind()) {
    case ErrorKind::cancelled:
      return "Cancelled.";
    case ErrorKind::corrupt:
      if (e.is_checksum_mismatch()) {
        return "The download was damaged on the way, so it was thrown away. Please try again.";
      }
      return std::nullopt;
    case ErrorKind::io:
      if (e.io_category() == IoCategory::storage_full) {
        return "There isn't enough free disk space. Free some space and try again.";
      }
      if (e.io_category() == IoCategory::permission_denied) {
        return "The launcher isn't allowed to write to the install folder. Choose another folder in Settings, or "
               "close programs using it.";
      }
      return std::nullopt;
    case ErrorKind::http:
      // A proxy asking for a password is named in a sentence of its own.
      if (e.status() == 407) return e.message();
      if (e.status()) {
        return fmt::format("{} answered with an error (HTTP {}). Please try again in a few minutes.", SITE_HOST,
                           *e.status());
      }
      return fmt::format("Can't reach {}. Check your internet connection.", SITE_HOST);
    case ErrorKind::stale:
      // A stale mirror or a replayed folder: the next answer is likely current.
      return "The download server offered out-of-date release information, so the launcher ignored it and "
             "downloaded nothing. Please try again in a few minutes.";
    case ErrorKind::no_room:
      // Already the player's sentence, with the figures and the way out.
      return e.message();
    case ErrorKind::plain:
    case ErrorKind::network:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string explain_error(const Error& error) {
  // Has to come before the walk, or a cause such as an HTTP error would answer first and the
  // advice to press Retry would be lost.
  if (error.message().starts_with("download interrupted")) {
    return std::string(DROPPED_DOWNLOAD);
  }
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (std::optional<std::string> sentence = sentence_for(*e)) return std::move(*sentence);
  }
  // An HTTP error that carries status 404 was already answered in the loop; this catches the ones
  // that mention it only in their text.
  if (error.message().find("HTTP 404") != std::string::npos ||
      error.chain_text().find("HTTP 404") != std::string::npos) {
    return "The download is missing on the server. Please try again in a few minutes.";
  }
  std::string text = error.message();
  // Only ASCII letters are raised, so a first byte of a UTF-8 sequence stays intact: "no space"
  // becomes "No space.".
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (!text.ends_with('.')) text += '.';
  return text;
}

std::string explain_launcher_error(const Error& error) {
  std::string text = explain_error(error);
  if (text == DROPPED_DOWNLOAD) return "The connection kept dropping. It continues next time you open the launcher.";
  return text;
}

}  // namespace launcher::engine
