// session_record.h - everything the engine keeps about one peer device:
// the current state, up to 40 archived states (kept encoded, newest first,
// decoded only when one is taken out) and the sending-index reservation
// with its stored form.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STATE_SESSION_RECORD_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STATE_SESSION_RECORD_H

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/state/session_state.h"

namespace ferrule::ferrobase::libsignal::protocol::state {

/// The 16-byte identifier of a record's writer (the cache's epoch).
using OwnerId = std::array<std::uint8_t, 16>;

class SessionRecord {
 public:
  static constexpr std::size_t kMaxArchivedStates = 40;

  SessionRecord() : archived_(std::make_shared<std::vector<Bytes>>()) {}

  /// Decodes a stored record; `owner_id` is the reader's writer identity.
  /// Only the current state is decoded; the first 40 archived states are
  /// checked (well-formed, every known field of its declared wire type) and
  /// kept as their stored bytes until one is taken out.
  [[nodiscard]] static Result<SessionRecord> from_stored(ByteView bytes, const std::optional<OwnerId>& owner_id);
  /// The stored form, with the reservation trailer when it applies.
  [[nodiscard]] Bytes to_stored(const std::optional<OwnerId>& owner_id) const;

  [[nodiscard]] Result<Bytes> alice_base_key() const;
  [[nodiscard]] Result<std::uint32_t> remote_registration_id() const;

  /// Moves the current state to the front of the archive (at most 40 kept);
  /// false when there is no current state.
  bool archive_current_state();
  /// A freshly established state becomes current; the old one is archived.
  void install_new_state(SessionState state);
  /// A state taken from the archive becomes current, the reservation applied.
  void promote_archived_state(SessionState state);
  /// Removes archived entry `index` and decodes it; none when there is no
  /// such entry or it does not decode (the entry is removed either way).
  [[nodiscard]] std::optional<SessionState> take_archived_state(std::size_t index);
  /// Puts a taken state back at `index` (or at the end), keeping its pending
  /// pre-key; no limit applies.
  void restore_archived_state(std::size_t index, const SessionState& state);
  /// True when the current state has this version and alice base key.
  [[nodiscard]] bool current_state_matches(std::uint32_t version, ByteView base_key) const;
  /// The index of the first archived state with this version and alice base
  /// key, read from the stored bytes without decoding the states.
  [[nodiscard]] Result<std::optional<std::size_t>> find_archived_state(std::uint32_t version, ByteView base_key) const;
  /// Makes the state with this version and base key current (it may already
  /// be); false when no state matches.
  [[nodiscard]] Result<bool> promote_matching_state(std::uint32_t version, ByteView base_key);

  [[nodiscard]] bool has_current_state() const noexcept { return current_.has_value(); }
  [[nodiscard]] const std::optional<SessionState>& current() const noexcept { return current_; }
  std::optional<SessionState>& current_mut() noexcept { return current_; }
  /// Takes the current state out (the record has none afterwards).
  [[nodiscard]] std::optional<SessionState> take_current() {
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
[[nodiscard]] bool read_reservation_trailer(ByteView bytes, std::uint32_t& reserved, std::optional<OwnerId>& stored_owner);
/// Appends fields 100 and 101.
void write_reservation_trailer(Bytes& out, std::uint32_t reserved, const std::optional<OwnerId>& owner_id);

}  // namespace ferrule::ferrobase::libsignal::protocol::state

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STATE_SESSION_RECORD_H
