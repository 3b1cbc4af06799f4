// libFuzzer target: the checked decoders of Message, SyncActionValue and
// SyncActionData. Every input must give a value or a decode error, never a
// crash; the wire check alone must accept exactly what the decode accepts (the
// generated parser behind it refuses nothing the check lets through); a value
// must encode and decode back to an equal value.
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ferrule/ferroschema/proto/app_state.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/wire_encode.h"

namespace {

// Required fields have no presence: a value read back after one encode holds
// them set, so equality is checked from the second decode on.
void check_round_trip(std::span<const std::uint8_t> bytes, google::protobuf::Message& first,
                      google::protobuf::Message& second) {
  const auto checked = ferrule::ferroschema::check_wire(bytes, first);
  const auto decoded = ferrule::ferroschema::decode_checked(bytes, first);
  if (checked.has_value() != decoded.has_value()) std::abort();
  if (!decoded.has_value()) {
    if (!(checked.error() == decoded.error())) std::abort();
    return;
  }
  const std::string encoded = ferrule::ferroschema::encode_ordered(first);
  if (ferrule::ferroschema::encoded_len(first) != encoded.size()) std::abort();
  if (!ferrule::ferroschema::decode_checked(encoded, second).has_value()) std::abort();
  const std::string again = ferrule::ferroschema::encode_ordered(second);
  if (again.size() != encoded.size()) std::abort();
  if (!ferrule::ferroschema::decode_checked(again, first).has_value()) std::abort();
  // NaN payloads travel unchanged but never compare equal.
  google::protobuf::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  if (!differencer.Compare(first, second)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      ferrule::ferroschema::Message a;
      ferrule::ferroschema::Message b;
      check_round_trip(bytes, a, b);
      break;
    }
    case 1: {
      ferrule::ferroschema::SyncActionValue a;
      ferrule::ferroschema::SyncActionValue b;
      check_round_trip(bytes, a, b);
      break;
    }
    default: {
      ferrule::ferroschema::SyncActionData a;
      ferrule::ferroschema::SyncActionData b;
      check_round_trip(bytes, a, b);
      break;
    }
  }
  return 0;
}
