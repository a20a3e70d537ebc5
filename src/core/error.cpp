/*
 * Builds the error values and walks their chains of causes. Each named constructor fixes the kind
 * and, where it applies, one extra detail such as the HTTP status or the I/O category. Wrapping
 * puts a new outer error above the old one, and chain_text and find_kind then read from the
 * outermost error inwards.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace launcher {

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::cancelled() { return Error("cancelled", ErrorKind::cancelled); }

Error Error::corrupt(std::string message) { return Error(std::move(message), ErrorKind::corrupt); }

Error Error::checksum_mismatch() {
  Error e("SHA-256 checksum mismatch", ErrorKind::corrupt);
  // The kind stays corrupt, so code that handles corrupt data covers this case too; only the flag
  // sets it apart.
  e.checksum_ = true;
  return e;
}

Error Error::network(Error cause) {
  return Error("network error", ErrorKind::network).with_cause(std::move(cause));
}

Error Error::network(std::string message) { return Error(std::move(message), ErrorKind::network); }

IoCategory io_category_of(int errno_value) {
  switch (errno_value) {
    case ENOSPC:
#ifdef EDQUOT  // not in the Windows C runtime
    case EDQUOT:
#endif
      return IoCategory::storage_full;
    case EACCES:
    case EPERM:
    case EROFS:
      return IoCategory::permission_denied;
    case ENOENT:
      return IoCategory::not_found;
    default:
      return IoCategory::other;
  }
}

Error Error::from_errno(int errno_value) {
  std::string text = std::strerror(errno_value);
  // On Linux, ENOENT reads "No such file or directory (os error 2)".
  text += " (os error " + std::to_string(errno_value) + ")";
  return io(std::move(text), io_category_of(errno_value));
}

Error Error::io(std::string message, IoCategory category) {
  Error e(std::move(message), ErrorKind::io);
  e.io_category_ = category;
  return e;
}

Error Error::http(std::string message) { return Error(std::move(message), ErrorKind::http); }

Error Error::stale(std::string message) { return Error(std::move(message), ErrorKind::stale); }

Error Error::no_room(std::string sentence) { return Error(std::move(sentence), ErrorKind::no_room); }

Error Error::http_status(long status, std::string message) {
  Error e(std::move(message), ErrorKind::http);
  e.status_ = status;
  return e;
}

// The outer error is of kind plain and has no status or I/O category of its own. After wrapping a
// corrupt error, kind() gives plain while find_kind(ErrorKind::corrupt) still finds the cause, so
// test wrapped errors with find_kind.
Error Error::wrap(std::string context) const& { return Error(std::move(context)).with_cause(*this); }

Error Error::wrap(std::string context) && { return Error(std::move(context)).with_cause(std::move(*this)); }

Error Error::with_cause(Error cause) && {
  cause_ = std::make_shared<const Error>(std::move(cause));
  return std::move(*this);
}

std::string Error::chain_text() const {
  std::string text = message_;
  // An error "install failed" caused by network("timed out") gives "install failed: timed out".
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    text += ": ";
    text += c->message_;
  }
  return text;
}

const Error* Error::find_kind(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // The pointer leads into this error or its chain, so it must not outlive them.
    if (e->kind_ == kind) return e;
  }
  return nullptr;
}

}  // namespace launcher
