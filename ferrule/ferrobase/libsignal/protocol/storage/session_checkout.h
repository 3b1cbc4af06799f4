// session_checkout.h - the session record of one address, checked out of
// the session store for exclusive use and settled exactly once: committed,
// rolled back, released, or dropped. The store accepts the record back only
// when nobody replaced, deleted or cleared the session in the meantime.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_SESSION_CHECKOUT_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_SESSION_CHECKOUT_H

#include <optional>

#include "ferrule/ferrobase/libsignal/protocol/storage/interfaces.h"

namespace ferrule::ferrobase::libsignal::protocol::storage {

class SessionCheckout {
 public:
  enum class Plan : std::uint8_t { KeepCurrent, RestoreSnapshot, ReleaseNew };

  SessionCheckout(SessionRecordStore& store, ProtocolAddress address, SessionRecord record,
                  std::uint64_t checkout_id, std::uint64_t generation, bool had_record);
  SessionCheckout(SessionCheckout&& other) noexcept;
  SessionCheckout& operator=(SessionCheckout&&) = delete;
  SessionCheckout(const SessionCheckout&) = delete;
  ~SessionCheckout();

  [[nodiscard]] const SessionRecord& record() const;
  [[nodiscard]] SessionRecord& record_mut();
  [[nodiscard]] bool had_record() const noexcept { return had_record_; }
  [[nodiscard]] const ProtocolAddress& address() const noexcept { return address_; }
  [[nodiscard]] Plan plan() const noexcept { return plan_; }

  void take_rollback_snapshot();
  /// Puts the record back; "session changed during mutation" on a conflict.
  [[nodiscard]] Task<Result<void>> commit();
  [[nodiscard]] Task<Result<void>> rollback();
  void release_if_new();

 private:
  void drop_live() noexcept;

  Plan plan_ = Plan::KeepCurrent;
  std::optional<SessionRecord> snapshot_;
  std::optional<SessionRecord> record_;
  SessionRecordStore* store_;
  ProtocolAddress address_;
  std::uint64_t checkout_id_;
  std::uint64_t generation_;
  bool had_record_;
};

/// A checkout holding the stored record or a new empty one.
[[nodiscard]] Task<Result<SessionCheckout>> checkout_session_or_new(SessionRecordStore& store, ProtocolAddress address);
/// A checkout of a stored record; none when the address has no session.
[[nodiscard]] Task<Result<std::optional<SessionCheckout>>> checkout_existing_session(SessionRecordStore& store,
                                                                       ProtocolAddress address);

}  // namespace ferrule::ferrobase::libsignal::protocol::storage

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_SESSION_CHECKOUT_H
