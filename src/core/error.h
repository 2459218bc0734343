#pragma once
// Errors are values: a message with the chain of causes beneath it.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace vokari {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // The outermost message alone: what a page or the user sees.
  const std::string& message() const { return message_; }
  // The error beneath this one, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The message and every cause, each cause preceded by ": ".
  std::string chain() const;

  // Wraps this error as the cause of a new outer message.
  Error context(std::string outer) const& { return Error(std::move(outer), *this); }
  Error context(std::string outer) && { return Error(std::move(outer), std::move(*this)); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace vokari
