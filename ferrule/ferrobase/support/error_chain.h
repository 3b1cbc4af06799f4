// error_chain.h - errors that carry other errors, and the general error value.
//
// An error of one layer often wraps the error of the layer below (a group
// operation's error holds the IQ request's error, the store's error holds
// SQLite's). Such chains are built from ErrorObject: a display text, a debug
// form and an optional underlying error (source()). Any error type with a
// `message()` (or `to_string()`) can join a chain through box_error(); the
// chain can then be searched for a typed error again:
//
//   const GeneralError error = GeneralError::context("saving the device", store_error);
//   error.message()                -> "saving the device"
//   error.chain_text()             -> "saving the device: database operation error: ..."
//   error.find<StoreError>()       -> the StoreError, typed
//
// GeneralError is the error of the operations that have no error type of
// their own: a message and, optionally, a cause. It is cheap to copy (the
// chain is shared and immutable) and safe to read from any thread.
#ifndef FERRULE_FERROBASE_SUPPORT_ERROR_CHAIN_H
#define FERRULE_FERROBASE_SUPPORT_ERROR_CHAIN_H

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ferrule::ferrobase::support {

/// An error that can be boxed and chained: display text, debug form and
/// optional underlying error. Implementations are immutable and thread-safe.
class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  /// The display text.
  [[nodiscard]] virtual std::string to_string() const = 0;
  /// The structured debug form; `pretty` puts each field on its own line.
  [[nodiscard]] virtual std::string debug_string(bool pretty = false) const = 0;
  /// The underlying error, or null. Valid as long as this object lives.
  [[nodiscard]] virtual const ErrorObject* source() const { return nullptr; }
};

/// A shared, immutable boxed error.
using BoxedError = std::shared_ptr<const ErrorObject>;

/// Boxes a plain text error (display = `text`, debug = `debug_name("text")`,
/// or the quoted text alone when `debug_name` is empty).
[[nodiscard]] BoxedError make_text_error(std::string text, std::string debug_name = {});

/// Deepest chain that the walkers follow; a longer chain is cut there.
inline constexpr int kMaxChainDepth = 64;

class GeneralError;

namespace detail {

template <class E>
concept HasMessage = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
};
template <class E>
concept HasToString = requires(const E& e) {
  { e.to_string() } -> std::convertible_to<std::string>;
};

/// The display text of any error value.
template <class E>
[[nodiscard]] std::string error_text(const E& error) {
  if constexpr (HasMessage<E>) {
    return std::string(error.message());
  } else {
    static_assert(HasToString<E>, "an error type needs message() or to_string()");
    return std::string(error.to_string());
  }
}

/// The debug form of any error value: its debug(pretty), debug(),
/// debug_string(pretty) or debug_string(), or the display text quoted.
template <class E>
[[nodiscard]] std::string error_debug(const E& error, bool pretty);

/// The underlying error of any error value: its cause() or source() when it
/// returns a chain link, else none.
template <class E>
[[nodiscard]] const ErrorObject* error_cause(const E& error) {
  if constexpr (requires {
                  { error.cause() } -> std::convertible_to<const ErrorObject*>;
                }) {
    return error.cause();
  } else if constexpr (requires {
                         { error.source() } -> std::convertible_to<const ErrorObject*>;
                       }) {
    return error.source();
  } else {
    return nullptr;
  }
}

[[nodiscard]] std::string quoted_text_debug(const std::string& text);

}  // namespace detail

/// A value of error type E held as a chain link. Its text, debug form and
/// source are E's own.
template <class E>
class ErrorValue final : public ErrorObject {
 public:
  explicit ErrorValue(E value) : value_(std::move(value)) {}
  /// The held error.
  [[nodiscard]] const E& value() const { return value_; }
  [[nodiscard]] std::string to_string() const override { return detail::error_text(value_); }
  [[nodiscard]] std::string debug_string(bool pretty = false) const override {
    return detail::error_debug(value_, pretty);
  }
  [[nodiscard]] const ErrorObject* source() const override { return detail::error_cause(value_); }

 private:
  E value_;
};

/// Boxes any error value as a chain link. An ErrorObject is shared as it
/// is; a GeneralError gives its head; any other type is held by value.
template <class E>
[[nodiscard]] BoxedError box_error(E error);

/// The error of type E that `object` is, or null.
template <class E>
[[nodiscard]] const E* error_as(const ErrorObject* object) {
  if (object == nullptr) return nullptr;
  if constexpr (std::derived_from<E, ErrorObject>) {
    return dynamic_cast<const E*>(object);
  } else {
    const auto* value = dynamic_cast<const ErrorValue<E>*>(object);
    return value != nullptr ? &value->value() : nullptr;
  }
}

/// The first error of type E in the chain that starts at `object` (itself
/// included), or null.
template <class E>
[[nodiscard]] const E* find_in_chain(const ErrorObject* object) {
  for (int depth = 0; object != nullptr && depth < kMaxChainDepth; ++depth, object = object->source()) {
    if (const E* found = error_as<E>(object)) return found;
  }
  return nullptr;
}

/// The texts of the chain that starts at `object`, joined by ": "; a link
/// whose text repeats the one before it (a wrapper that shows its inner
/// error's text alone) is written once.
[[nodiscard]] std::string chain_text(const ErrorObject& object);

/// An error value with a message and an optional chain of causes; the error
/// of the operations that have no error type of their own.
class GeneralError {
 public:
  /// A message without a cause.
  [[nodiscard]] static GeneralError msg(std::string message);
  /// A message whose cause is `cause` (any error value; it stays findable).
  template <class E>
  [[nodiscard]] static GeneralError context(std::string message, E cause) {
    return context_boxed(std::move(message), box_error(std::move(cause)));
  }
  /// A message whose cause is an already boxed error (none when null).
  [[nodiscard]] static GeneralError context_boxed(std::string message, BoxedError cause);
  /// The typed error itself: its text, debug form and cause are this value's.
  template <class E>
  [[nodiscard]] static GeneralError from(E error) {
    return GeneralError(box_error(std::move(error)));
  }

  /// The head's text alone (for a message with a cause: the message).
  [[nodiscard]] std::string message() const { return head_->to_string(); }
  /// The head's text, then ": " and each cause's text in turn.
  [[nodiscard]] std::string chain_text() const { return support::chain_text(*head_); }
  /// The head's debug form: a message prints as
  /// `GeneralError { message: "...", cause: Some(..) }`, a typed error as its own.
  [[nodiscard]] std::string debug(bool pretty = false) const { return head_->debug_string(pretty); }
  /// The head's underlying error, or null.
  [[nodiscard]] const ErrorObject* cause() const { return head_->source(); }
  /// The first link of the chain.
  [[nodiscard]] const ErrorObject& head() const { return *head_; }
  /// The first link, shared.
  [[nodiscard]] const BoxedError& boxed() const { return head_; }
  /// The head as error type E, or null.
  template <class E>
  [[nodiscard]] const E* as() const {
    return error_as<E>(head_.get());
  }
  /// The first error of type E in the chain (head included), or null.
  template <class E>
  [[nodiscard]] const E* find() const {
    return find_in_chain<E>(head_.get());
  }

 private:
  explicit GeneralError(BoxedError head) : head_(std::move(head)) {}
  BoxedError head_;
};

template <class E>
BoxedError box_error(E error) {
  if constexpr (std::same_as<E, GeneralError>) {
    return error.boxed();
  } else if constexpr (std::same_as<E, BoxedError>) {
    return error;
  } else if constexpr (std::derived_from<E, ErrorObject>) {
    return std::make_shared<const E>(std::move(error));
  } else {
    return std::make_shared<const ErrorValue<E>>(std::move(error));
  }
}

template <class E>
std::string detail::error_debug(const E& error, bool pretty) {
  if constexpr (requires {
                  { error.debug(pretty) } -> std::convertible_to<std::string>;
                }) {
    return error.debug(pretty);
  } else if constexpr (requires {
                         { error.debug_string(pretty) } -> std::convertible_to<std::string>;
                       }) {
    return error.debug_string(pretty);
  } else if constexpr (requires {
                         { error.debug() } -> std::convertible_to<std::string>;
                       }) {
    return error.debug();
  } else if constexpr (requires {
                         { error.debug_string() } -> std::convertible_to<std::string>;
                       }) {
    return error.debug_string();
  } else {
    return quoted_text_debug(error_text(error));
  }
}

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_ERROR_CHAIN_H
