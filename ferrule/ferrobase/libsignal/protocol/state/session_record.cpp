#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"

#include <algorithm>
#include <cstring>

#include "ferrule/ferrobase/libsignal/core/detail/fatal.h"
#include "ferrule/ferrobase/libsignal/protocol/detail/proto_scan.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferroschema/proto/signal_session.pb.h"

namespace ferrule::ferrobase::libsignal::protocol::state {
namespace {

using detail::RawField;

bool base_key_matches(const ferrule::ferroschema::SessionStructure& s, ByteView base_key) {
  const std::string& k = s.alice_base_key();
  return core::constant_time_equal(ByteView(reinterpret_cast<const std::uint8_t*>(k.data()), k.size()), base_key);
}

std::optional<ferrule::ferroschema::SessionStructure> parse_structure(ByteView bytes) {
  ferrule::ferroschema::SessionStructure s;
  if (!detail::strict_parse(s, ferrule::ferroschema::SessionStructure::descriptor(), bytes)) return std::nullopt;
  return s;
}

/// What a pre-key message is matched on: the session version (2 when absent
/// or 0) and the alice base key.
struct ArchivedIdentity {
  std::uint32_t version = 2;
  ByteView base_key;
};

/// Reads the version and base key of an encoded state from its top-level
/// fields only (the last occurrence counts, as when decoding).
std::optional<ArchivedIdentity> archived_identity(ByteView bytes) {
  std::uint32_t version = 0;
  ArchivedIdentity out;
  const bool ok = detail::scan_fields(bytes, [&](const RawField& f) {
    if (f.number == 1 && f.wire == 0) version = static_cast<std::uint32_t>(f.value);
    if (f.number == 13 && f.wire == 2) out.base_key = f.content;
    return true;
  });
  if (!ok) return std::nullopt;
  out.version = version == 0 ? 2 : version;
  return out;
}

}  // namespace

std::optional<SessionState> decode_state(ByteView bytes) {
  auto s = parse_structure(bytes);
  if (!s) return std::nullopt;
  return SessionState::from_structure(std::move(*s));
}

bool read_reservation_trailer(ByteView bytes, std::uint32_t& reserved, std::optional<OwnerId>& stored_owner) {
  bool seen_100 = false;
  int count_101 = 0;
  bool owner_ok = false;
  OwnerId owner{};
  reserved = 0;
  const bool ok = detail::scan_fields(bytes, [&](const RawField& f) {
    if (f.number == 100) {
      if (f.wire != 0 || seen_100 || f.value > 0xFFFFFFFFu) return false;
      seen_100 = true;
      reserved = static_cast<std::uint32_t>(f.value);
    } else if (f.number == 101) {
      ++count_101;
      owner_ok = f.wire == 2 && f.content.size() == 16;
      if (owner_ok) std::memcpy(owner.data(), f.content.data(), 16);
    }
    return true;
  });
  if (!ok) return false;
  stored_owner.reset();
  if (count_101 == 1 && owner_ok) stored_owner = owner;
  return true;
}

void write_reservation_trailer(Bytes& out, std::uint32_t reserved, const std::optional<OwnerId>& owner_id) {
  if (reserved == 0) return;
  out.push_back(0xA0);
  out.push_back(0x06);
  detail::put_varint(out, reserved);
  if (!owner_id) return;
  out.push_back(0xAA);
  out.push_back(0x06);
  out.push_back(0x10);
  out.insert(out.end(), owner_id->begin(), owner_id->end());
}

namespace {

/// The top-level layout of a stored record: where its current state and
/// archived states are, without decoding either.
struct StoredLayout {
  std::vector<ByteView> current;  // every field 1 (protobuf merges repeats)
  std::vector<ByteView> archived;
};

/// Splits the record's top level; false when it is not well-formed
/// protobuf or field 1 or 2 does not hold bytes.
bool read_layout(ByteView bytes, StoredLayout& layout) {
  return detail::scan_fields(bytes, [&](const RawField& f) {
    if (f.number != 1 && f.number != 2) return true;
    if (f.wire != 2) return false;
    (f.number == 1 ? layout.current : layout.archived).push_back(f.content);
    return true;
  });
}

/// Decodes the current state; several field-1 occurrences merge, as in any
/// protobuf decoder.
std::optional<ferrule::ferroschema::SessionStructure> parse_current(const std::vector<ByteView>& parts) {
  if (parts.size() == 1) return parse_structure(parts.front());
  Bytes joined;
  for (const ByteView part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return parse_structure(joined);
}

}  // namespace

Result<SessionRecord> SessionRecord::from_stored(ByteView bytes, const std::optional<OwnerId>& owner_id) {
  StoredLayout layout;
  if (!read_layout(bytes, layout))
    return std::unexpected(SignalError::invalid_session("failed to decode session record protobuf"));
  SessionRecord record;
  // Archived states stay encoded until one is taken out; here they are only
  // checked (framing and wire types, no allocation), so that taking one out
  // later cannot fail.
  auto& archive = *record.archived_;
  const std::size_t kept = std::min(layout.archived.size(), kMaxArchivedStates);
  archive.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const ByteView entry = layout.archived[i];
    if (!detail::strict_check(ferrule::ferroschema::SessionStructure::descriptor(), entry))
      return std::unexpected(SignalError::invalid_session("failed to decode archived session protobuf"));
    archive.emplace_back(entry.begin(), entry.end());
  }
  std::uint32_t reserved = 0;
  std::optional<OwnerId> stored_owner;
  if (!read_reservation_trailer(bytes, reserved, stored_owner))
    return std::unexpected(SignalError::invalid_session("invalid local session metadata"));
  if (!layout.current.empty()) {
    auto current = parse_current(layout.current);
    if (!current) return std::unexpected(SignalError::invalid_session("failed to decode current session protobuf"));
    record.current_ = SessionState::from_structure(std::move(*current));
  }
  record.reserved_index = reserved;
  const bool same_owner = owner_id && stored_owner && *owner_id == *stored_owner;
  if (reserved != 0 && record.current_ && !same_owner) ORVO_TRY_VOID(record.current_->advance_to_reserved_index(reserved));
  return record;
}

Bytes SessionRecord::to_stored(const std::optional<OwnerId>& owner_id) const {
  Bytes current;
  if (current_) current = current_->to_bytes();
  std::size_t total = 0;
  if (current_) total += 1 + detail::varint_size(current.size()) + current.size();
  for (const auto& a : *archived_) total += 1 + detail::varint_size(a.size()) + a.size();
  total += 3 + 5 + 19;
  Bytes out;
  out.reserve(total);
  if (current_) {
    out.push_back(0x0A);
    detail::put_varint(out, current.size());
    out.insert(out.end(), current.begin(), current.end());
  }
  for (const auto& a : *archived_) {
    out.push_back(0x12);
    detail::put_varint(out, a.size());
    out.insert(out.end(), a.begin(), a.end());
  }
  if (!reservation_disabled) write_reservation_trailer(out, reserved_index, owner_id);
  core::wipe(current);
  return out;
}

Result<Bytes> SessionRecord::alice_base_key() const {
  if (!current_) return std::unexpected(SignalError::invalid_state("alice_base_key", "No current session"));
  return current_->alice_base_key();
}

Result<std::uint32_t> SessionRecord::remote_registration_id() const {
  if (!current_) return std::unexpected(SignalError::invalid_state("remote_registration_id", "No current session"));
  return current_->remote_registration_id();
}

std::vector<Bytes>& SessionRecord::archive_mut() {
  if (archived_.use_count() > 1) archived_ = std::make_shared<std::vector<Bytes>>(*archived_);
  return *archived_;
}

bool SessionRecord::archive_current_state() {
  if (!current_) return false;
  SessionState state = std::move(*current_);
  current_.reset();
  auto& archive = archive_mut();
  if (archive.size() >= kMaxArchivedStates) archive.pop_back();
  state.clear_unacknowledged_pre_key_message();
  archive.insert(archive.begin(), state.to_bytes());
  return true;
}

void SessionRecord::install_new_state(SessionState state) {
  if (!reservation_disabled && reserved_index != 0 && current_) current_->honour_reserved_index(reserved_index);
  archive_current_state();
  current_ = std::move(state);
  if (!reservation_disabled) reserved_index = 0;
}

void SessionRecord::promote_archived_state(SessionState state) {
  archive_current_state();
  if (reserved_index != 0 && !reservation_disabled) state.honour_reserved_index(reserved_index);
  current_ = std::move(state);
}

std::optional<SessionState> SessionRecord::take_archived_state(std::size_t index) {
  if (index >= archived_->size()) return std::nullopt;
  auto& archive = archive_mut();
  Bytes bytes = std::move(archive[index]);
  archive.erase(archive.begin() + static_cast<std::ptrdiff_t>(index));
  return decode_state(bytes);
}

void SessionRecord::restore_archived_state(std::size_t index, const SessionState& state) {
  auto& archive = archive_mut();
  Bytes bytes = state.to_bytes();
  if (index >= archive.size())
    archive.push_back(std::move(bytes));
  else
    archive.insert(archive.begin() + static_cast<std::ptrdiff_t>(index), std::move(bytes));
}

bool SessionRecord::current_state_matches(std::uint32_t version, ByteView base_key) const {
  return current_ && current_->session_version() == version && base_key_matches(current_->structure(), base_key);
}

Result<std::optional<std::size_t>> SessionRecord::find_archived_state(std::uint32_t version, ByteView base_key) const {
  for (std::size_t i = 0; i < archived_->size(); ++i) {
    const auto identity = archived_identity((*archived_)[i]);
    if (!identity) return std::unexpected(SignalError::invalid_session("failed to decode archived session protobuf"));
    if (identity->version == version && core::constant_time_equal(identity->base_key, base_key))
      return std::optional<std::size_t>(i);
  }
  return std::optional<std::size_t>{};
}

Result<bool> SessionRecord::promote_matching_state(std::uint32_t version, ByteView base_key) {
  if (current_state_matches(version, base_key)) return true;
  ORVO_TRY(index, find_archived_state(version, base_key));
  if (!index) return false;
  auto taken = take_archived_state(*index);
  if (!taken) core::detail::fatal("index was just validated");
  promote_archived_state(std::move(*taken));
  return true;
}

}  // namespace ferrule::ferrobase::libsignal::protocol::state
