// The error value every module returns: a message, a kind that callers can
// recognise without reading the wording, and a chain of causes, outermost first.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace launcher {

enum class ErrorKind : std::uint8_t {
  plain,      // nothing a caller reacts to beyond the message
  cancelled,  // the progress reporter asked the work to stop
  corrupt,    // downloaded data is wrong; the partial file must go
  network,    // transient transfer failure; worth retrying
  io,         // an operating-system file error, see IoCategory
  http,       // the HTTP client failed; may carry the status it saw
  stale,      // release data older than this install has accepted, or past its expiry
  no_room,    // the install root's drive lacks the free space the work needs; the message is the player's sentence
};

enum class IoCategory : std::uint8_t { storage_full, permission_denied, not_found, other };

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::plain);

  // Named constructors, one per kind.
  static Error cancelled();
  static Error corrupt(std::string message);
  // "SHA-256 checksum mismatch": corrupt, and told apart from other corrupt downloads.
  static Error checksum_mismatch();
  // "network error" with the transient failure as its cause.
  static Error network(Error cause);
  static Error network(std::string message);
  // An operating-system error; the message is the system's text for `errno_value`.
  static Error from_errno(int errno_value);
  // An error std::error_code carries (std::filesystem's, for one), in the
  // system's own wording: errno values on POSIX; on Windows the library's
  // system errors are Windows error numbers, worded by Windows, and only its
  // generic ones are errno values. One per platform (error_posix.cpp,
  // error_win32.cpp).
  static Error from_error_code(const std::error_code& ec);
  static Error io(std::string message, IoCategory category);
  // An HTTP client failure that is not an error status (connection, TLS, time-out, protocol).
  static Error http(std::string message);
  // The server answered with an error status (400 or above).
  static Error http_status(long status, std::string message);
  // Release data refused because it is out of date: a replayed older release
  // or one past its expiry time.
  static Error stale(std::string message);
  // Checked before anything is fetched: `sentence` names what is needed, what
  // is free and where, in the player's words.
  static Error no_room(std::string sentence);

  // Returns a new error whose message is `context` and whose cause is this one.
  [[nodiscard]] Error wrap(std::string context) const&;
  [[nodiscard]] Error wrap(std::string context) &&;
  // Attaches `cause` below this error (replacing any cause it had).
  [[nodiscard]] Error with_cause(Error cause) &&;

  const std::string& message() const { return message_; }
  // The message followed, for each cause in turn, by ": " and that cause's message.
  std::string chain_text() const;

  ErrorKind kind() const { return kind_; }
  IoCategory io_category() const { return io_category_; }
  std::optional<long> status() const { return status_; }
  bool is_checksum_mismatch() const { return checksum_; }
  const Error* cause() const { return cause_.get(); }
  // The first error of the chain (this one included) of the given kind, or null.
  const Error* find_kind(ErrorKind kind) const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::plain;
  IoCategory io_category_ = IoCategory::other;
  std::optional<long> status_;
  bool checksum_ = false;
  std::shared_ptr<const Error> cause_;  // shared so copies are cheap; never mutated
};

IoCategory io_category_of(int errno_value);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

}  // namespace launcher
