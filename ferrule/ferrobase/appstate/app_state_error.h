// app_state_error.h - the errors of app-state sync: verifying and decrypting
// patches, snapshots and mutations (AppStateError) and looking up a sync key
// (AppStateKeyError).
//
//   AppStateError::patch_version_mismatch(7, 9).message()
//       -> "patch version mismatch: expected 7, got 9"
//   AppStateKeyError::store(error).message() -> "store error" (the StoreError is the cause)
#ifndef FERRULE_FERROBASE_APPSTATE_APP_STATE_ERROR_H
#define FERRULE_FERROBASE_APPSTATE_APP_STATE_ERROR_H

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::appstate {

/// A failed check or step of app-state sync. No variant has a cause.
class AppStateError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t {
    MissingPreviousSetValueOperation,
    MismatchingLTHash,
    MismatchingContentMAC,
    MismatchingIndexMAC,
    KeyNotFound,
    MissingValueBlob,
    ValueBlobTooShort,
    DecryptionFailed,
    DecodeFailed,
    MissingIndexMAC,
    MissingKeyId,
    SnapshotMACMismatch,
    SnapshotMACMissing,
    PatchSnapshotMACMismatch,
    PatchMACMismatch,
    PatchVersionMismatch,
    DuplicateIndexInPatch,
    UnsupportedSyncdOperation,
  };

  /// A variant without fields; PatchVersionMismatch and
  /// UnsupportedSyncdOperation have their own factories.
  [[nodiscard]] static AppStateError of(Kind kind);
  [[nodiscard]] static AppStateError patch_version_mismatch(std::uint64_t expected, std::uint64_t got);
  [[nodiscard]] static AppStateError unsupported_syncd_operation(std::int32_t operation);

  [[nodiscard]] Kind kind() const { return kind_; }
  /// PatchVersionMismatch: the version expected and the one received.
  [[nodiscard]] std::uint64_t expected() const { return expected_; }
  [[nodiscard]] std::uint64_t got() const { return got_; }
  /// UnsupportedSyncdOperation: the operation code.
  [[nodiscard]] std::int32_t operation() const { return operation_; }

  /// The fixed display text.
  [[nodiscard]] std::string message() const;
  /// `MismatchingLTHash`, `PatchVersionMismatch { expected: 7, got: 9 }`,
  /// `UnsupportedSyncdOperation(-1)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;

  friend bool operator==(const AppStateError&, const AppStateError&) = default;

 private:
  explicit AppStateError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint64_t expected_ = 0;
  std::uint64_t got_ = 0;
  std::int32_t operation_ = 0;
};

/// The variant name of an AppStateError kind.
[[nodiscard]] std::string_view debug_name(AppStateError::Kind kind);

/// The failure of looking up an app-state sync key in the protocol store.
class AppStateKeyError {
 public:
  /// No key under this id; `key_id` as the caller printed it.
  struct KeyNotFound {
    std::string key_id;
  };
  /// The store failed the lookup.
  struct Store {
    store_backend::StoreError error;
  };
  /// Any other failure.
  struct Other {
    support::GeneralError error;
  };
  using Payload = std::variant<KeyNotFound, Store, Other>;
  enum class Kind : std::uint8_t { KeyNotFound, Store, Other };

  explicit AppStateKeyError(Payload payload) : payload_(std::move(payload)) {}
  [[nodiscard]] static AppStateKeyError key_not_found(std::string key_id) {
    return AppStateKeyError(KeyNotFound{std::move(key_id)});
  }
  [[nodiscard]] static AppStateKeyError store(store_backend::StoreError error) {
    return AppStateKeyError(Store{std::move(error)});
  }
  [[nodiscard]] static AppStateKeyError other(support::GeneralError error) {
    return AppStateKeyError(Other{std::move(error)});
  }

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(payload_.index()); }
  [[nodiscard]] const Payload& payload() const { return payload_; }

  /// "app state key not found: <id>", "store error", or the general
  /// error's text alone.
  [[nodiscard]] std::string message() const;
  /// `KeyNotFound("id")`, `Store(<StoreError>)`, `Other(<general error>)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The StoreError of Store, the general error (its first link) of Other;
  /// null for KeyNotFound.
  [[nodiscard]] const support::ErrorObject* cause() const;

 private:
  Payload payload_;
};

}  // namespace ferrule::ferrobase::appstate

#endif  // FERRULE_FERROBASE_APPSTATE_APP_STATE_ERROR_H
