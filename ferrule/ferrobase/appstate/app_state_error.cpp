#include "ferrule/ferrobase/appstate/app_state_error.h"

#include <array>
#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/overload.h"

namespace ferrule::ferrobase::appstate {

namespace {

using support::debug_number;
using support::debug_quoted;
using support::DebugStruct;
using support::DebugTuple;

struct KindRow {
  std::string_view name;
  std::string_view text;
};

// By kind; the two variants with fields build their texts around these.
constexpr std::array<KindRow, 18> kRows = {{
    {"MissingPreviousSetValueOperation", "missing value MAC of previous SET operation"},
    {"MismatchingLTHash", "mismatching LTHash"},
    {"MismatchingContentMAC", "mismatching content MAC"},
    {"MismatchingIndexMAC", "mismatching index MAC"},
    {"KeyNotFound", "didn't find app state key"},
    {"MissingValueBlob", "missing value blob in record"},
    {"ValueBlobTooShort", "value blob too short (need at least 48 bytes for IV + MAC)"},
    {"DecryptionFailed", "decryption failed"},
    {"DecodeFailed", "failed to decode protobuf"},
    {"MissingIndexMAC", "missing index MAC in record"},
    {"MissingKeyId", "missing key ID in record"},
    {"SnapshotMACMismatch", "snapshot MAC mismatch"},
    {"SnapshotMACMissing", "snapshot MAC missing"},
    {"PatchSnapshotMACMismatch", "patch snapshot MAC mismatch"},
    {"PatchMACMismatch", "patch MAC mismatch"},
    {"PatchVersionMismatch", ""},
    {"DuplicateIndexInPatch", "duplicate index within a single patch"},
    {"UnsupportedSyncdOperation", ""},
}};
static_assert(kRows.size() == static_cast<std::size_t>(AppStateError::Kind::UnsupportedSyncdOperation) + 1);

}  // namespace

std::string_view debug_name(AppStateError::Kind kind) {
  return kRows.at(static_cast<std::size_t>(kind)).name;
}

AppStateError AppStateError::of(Kind kind) {
  return AppStateError(kind);
}

AppStateError AppStateError::patch_version_mismatch(std::uint64_t expected, std::uint64_t got) {
  AppStateError error(Kind::PatchVersionMismatch);
  error.expected_ = expected;
  error.got_ = got;
  return error;
}

AppStateError AppStateError::unsupported_syncd_operation(std::int32_t operation) {
  AppStateError error(Kind::UnsupportedSyncdOperation);
  error.operation_ = operation;
  return error;
}

std::string AppStateError::message() const {
  switch (kind_) {
    case Kind::PatchVersionMismatch:
      return "patch version mismatch: expected " + std::to_string(expected_) + ", got " +
             std::to_string(got_);
    case Kind::UnsupportedSyncdOperation:
      return "unsupported syncd operation " + std::to_string(operation_) + " in patch";
    default:
      return std::string(kRows.at(static_cast<std::size_t>(kind_)).text);
  }
}

std::string AppStateError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::PatchVersionMismatch:
      return DebugStruct("PatchVersionMismatch", pretty)
          .field("expected", debug_number(expected_))
          .field("got", debug_number(got_))
          .finish();
    case Kind::UnsupportedSyncdOperation:
      return DebugTuple("UnsupportedSyncdOperation", pretty).field(debug_number(operation_)).finish();
    default:
      return std::string(debug_name(kind_));
  }
}

std::string AppStateKeyError::message() const {
  return std::visit(support::Overload{
                        [](const KeyNotFound& k) { return "app state key not found: " + k.key_id; },
                        [](const Store&) { return std::string("store error"); },
                        [](const Other& o) { return o.error.message(); },
                    },
                    payload_);
}

std::string AppStateKeyError::debug(bool pretty) const {
  return std::visit(
      support::Overload{
          [&](const KeyNotFound& k) {
            return DebugTuple("KeyNotFound", pretty).field(debug_quoted(k.key_id)).finish();
          },
          [&](const Store& s) { return DebugTuple("Store", pretty).field(s.error.debug(pretty)).finish(); },
          [&](const Other& o) { return DebugTuple("Other", pretty).field(o.error.debug(pretty)).finish(); },
      },
      payload_);
}

const support::ErrorObject* AppStateKeyError::cause() const {
  return std::visit(support::Overload{
                        [](const KeyNotFound&) -> const support::ErrorObject* { return nullptr; },
                        [](const Store& s) -> const support::ErrorObject* { return &s.error; },
                        [](const Other& o) -> const support::ErrorObject* { return &o.error.head(); },
                    },
                    payload_);
}

}  // namespace ferrule::ferrobase::appstate
