// store_error.h - the one error type of the protocol store.
//
// Every operation of StoreBackend fails with a StoreError. Its display text
// is fixed per variant and never includes the underlying error; callers that
// want the cause walk source():
//
//   StoreError::database(query_error)          -> "database operation error"
//     .source()->to_string()                   -> "database is locked"
//
// A failed post-commit barrier arrives as Database carrying a
// CommitBarrierError, which in turn carries the barrier's own StoreError.
#ifndef FERRULE_FERROBASE_SRC_STORE_BACKEND_STORE_ERROR_H
#define FERRULE_FERROBASE_SRC_STORE_BACKEND_STORE_ERROR_H

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::store_backend {

/// The chain link of errors (display text, debug form, underlying error);
/// the store's errors and the query layer's join chains through it.
using ErrorObject = ferrule::ferrobase::support::ErrorObject;

/// A shared, immutable boxed error.
using BoxedError = ferrule::ferrobase::support::BoxedError;

using ferrule::ferrobase::support::make_text_error;

/// The store's error. Variants in this order (the order is the kind's number).
class StoreError final : public ErrorObject {
 public:
  /// An operating-system I/O error.
  struct Io {
    std::error_code code;
  };
  struct Serialization {
    BoxedError error;
  };
  struct Validation {
    std::string text;
  };
  struct Connection {
    BoxedError error;
  };
  struct Database {
    BoxedError error;
  };
  struct RetriesExhausted {
    std::string op;  ///< the operation's name
  };
  struct Migration {
    BoxedError error;
  };
  struct InvalidConfig {
    std::string text;
  };
  struct DeviceNotFound {
    std::int32_t device_id = 0;
  };

  using Payload = std::variant<Io, Serialization, Validation, Connection, Database, RetriesExhausted,
                               Migration, InvalidConfig, DeviceNotFound>;

  enum class Kind : std::uint8_t {
    Io,
    Serialization,
    Validation,
    Connection,
    Database,
    RetriesExhausted,
    Migration,
    InvalidConfig,
    DeviceNotFound,
  };

  explicit StoreError(Payload payload);

  [[nodiscard]] static StoreError io(std::error_code code) { return StoreError(Io{code}); }
  [[nodiscard]] static StoreError serialization(BoxedError error) {
    return StoreError(Serialization{std::move(error)});
  }
  /// Serialization carrying a plain text error.
  [[nodiscard]] static StoreError serialization(std::string text) {
    return serialization(make_text_error(std::move(text)));
  }
  [[nodiscard]] static StoreError validation(std::string text) {
    return StoreError(Validation{std::move(text)});
  }
  [[nodiscard]] static StoreError connection(BoxedError error) {
    return StoreError(Connection{std::move(error)});
  }
  [[nodiscard]] static StoreError database(BoxedError error) {
    return StoreError(Database{std::move(error)});
  }
  [[nodiscard]] static StoreError retries_exhausted(std::string op) {
    return StoreError(RetriesExhausted{std::move(op)});
  }
  [[nodiscard]] static StoreError migration(BoxedError error) {
    return StoreError(Migration{std::move(error)});
  }
  [[nodiscard]] static StoreError invalid_config(std::string text) {
    return StoreError(InvalidConfig{std::move(text)});
  }
  [[nodiscard]] static StoreError device_not_found(std::int32_t device_id) {
    return StoreError(DeviceNotFound{device_id});
  }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(payload_.index()); }
  [[nodiscard]] const Payload& payload() const { return payload_; }
  /// The payload of variant V, or null.
  template <class V>
  [[nodiscard]] const V* get() const {
    return std::get_if<V>(&payload_);
  }

  /// The fixed display text (never the underlying error's text).
  [[nodiscard]] std::string message() const { return to_string(); }
  /// The debug form: `Validation("...")`, `RetriesExhausted { op: "..." }`,
  /// `Io(Os { code: 2, message: "..." })`, `DeviceNotFound(7)`.
  [[nodiscard]] std::string debug(bool pretty = false) const { return debug_string(pretty); }
  [[nodiscard]] std::string to_string() const override;
  [[nodiscard]] std::string debug_string(bool pretty = false) const override;
  /// The boxed error of Serialization, Connection, Database and Migration, the
  /// I/O error of Io; null for the other variants.
  [[nodiscard]] const ErrorObject* source() const override;

 private:
  Payload payload_;
  /// Io keeps its error code as an error object so source() can point at it.
  BoxedError io_source_;
};

/// The error of a failed post-commit durability barrier: the barrier's own
/// StoreError, wrapped.
class CommitBarrierError final : public ErrorObject {
 public:
  explicit CommitBarrierError(StoreError inner) : inner_(std::move(inner)) {}
  [[nodiscard]] const StoreError& inner() const { return inner_; }
  [[nodiscard]] std::string to_string() const override;
  [[nodiscard]] std::string debug_string(bool pretty = false) const override;
  [[nodiscard]] const ErrorObject* source() const override { return &inner_; }

 private:
  StoreError inner_;
};

/// The result of a store operation.
template <class T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace ferrule::ferrobase::store_backend

#endif  // FERRULE_FERROBASE_SRC_STORE_BACKEND_STORE_ERROR_H
