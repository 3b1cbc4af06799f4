// session_record.h - everything the engine keeps about one peer device:
// the current state, up to 40 archived states (kept encoded, newest first)
// and the sending-index reservation with its stored form.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STATE_SESSION_RECORD_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STATE_SESSION_RECORD_H

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/state/session_state.h"

namespace ferrobase_libsignal::protocol::state {

/// The 16-byte identifier of a record's writer (the cache's epoch).
using OwnerId = std::array<std::uint8_t, 16>;

class SessionRecord {
 public:
  static constexpr std::size_t kMaxArchivedStates = 40;

  SessionRecord() : archived_(std::make_shared<std::vector<Bytes>>()) {}

  /// Decodes a stored record; `owner_id` is the reader's writer identity.
  static Result<SessionRecord> from_stored(ByteView bytes, const std::optional<OwnerId>& owner_id);
  /// The stored form, with the reservation trailer when it applies.
  [[nodiscard]] Bytes to_stored(const std::optional<OwnerId>& owner_id) const;

  [[nodiscard]] Result<Bytes> alice_base_key() const;
  [[nodiscard]] Result<std::uint32_t> remote_registration_id() const;

  bool archive_current_state();
  void install_new_state(SessionState state);
  void promote_archived_state(SessionState state);
  std::optional<SessionState> take_archived_state(std::size_t index);
  void restore_archived_state(std::size_t index, const SessionState& state);
  Result<bool> promote_matching_state(std::uint32_t version, ByteView base_key);

  [[nodiscard]] bool has_current_state() const noexcept { return current_.has_value(); }
  [[nodiscard]] const std::optional<SessionState>& current() const noexcept { return current_; }
  std::optional<SessionState>& current_mut() noexcept { return current_; }
  /// Takes the current state out (the record has none afterwards).
  std::optional<SessionState> take_current() {
    auto s = std::move(current_);
    current_.reset();
    return s;
  }
  void put_current(SessionState state) { current_ = std::move(state); }
  [[nodiscard]] std::size_t archived_count() const noexcept { return archived_->size(); }
  [[nodiscard]] const std::vector<Bytes>& archived() const noexcept { return *archived_; }

  bool reservation_disabled = false;
  bool reservation_changed = false;
  std::uint32_t reserved_index = 0;

 private:
  std::vector<Bytes>& archive_mut();

  std::optional<SessionState> current_;
  std::shared_ptr<std::vector<Bytes>> archived_;
};

/// Decodes one archived state's bytes (none when they do not decode).
[[nodiscard]] std::optional<SessionState> decode_state(ByteView bytes);

/// Reads the reservation trailer (fields 100 and 101) of a stored record or
/// sender-key record: the reserved value and the stored owner id when it
/// occurs once with 16 bytes. False for malformed metadata.
bool read_reservation_trailer(ByteView bytes, std::uint32_t& reserved, std::optional<OwnerId>& stored_owner);
/// Appends fields 100 and 101.
void write_reservation_trailer(Bytes& out, std::uint32_t reserved, const std::optional<OwnerId>& owner_id);

}  // namespace ferrobase_libsignal::protocol::state

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STATE_SESSION_RECORD_H
