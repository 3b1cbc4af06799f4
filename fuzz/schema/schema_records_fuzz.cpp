// libFuzzer target: the entry points of the stand-alone records (stored message
// record, history sync, app-state patches and snapshots, pairing identity and
// the small records) and the record-level identity checks. Every input must
// give a value or an error, never a crash; a decoded patch must encode and
// decode back to an equal patch.
#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/proto/records.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferroschema/src/device_identity.h"
#include "ferrule/ferroschema/src/entry_points.h"

namespace {

using ferrule::ferroschema::Bytes;

Bytes view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void patch_round_trip(Bytes bytes) {
  ferrule::ferroschema::SyncdPatch first;
  if (!ferrule::ferroschema::decode_syncd_patch(bytes, first)) return;
  const auto encoded = ferrule::ferroschema::encode_syncd_patch(first);
  if (!encoded) std::abort();
  ferrule::ferroschema::SyncdPatch second;
  if (!ferrule::ferroschema::decode_syncd_patch(view(*encoded), second)) std::abort();
  if (!google::protobuf::util::MessageDifferencer::Equals(first, second)) std::abort();
}

template <typename T>
void decode_only(ferrule::ferroschema::DecodeResult (*decode)(Bytes, T&), Bytes bytes) {
  T out;
  if (!decode(bytes, out) && out.ByteSizeLong() != 0) std::abort();  // nothing of a failed decode remains
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Bytes bytes(data + 1, size - 1);
  static const std::string kSecret(32, '\x5A');
  static const std::string kHeldKey(32, '\x01');
  switch (data[0] % 10) {
    case 0:
      decode_only(ferrule::ferroschema::decode_web_message_info, bytes);
      break;
    case 1:
      decode_only(ferrule::ferroschema::decode_history_sync, bytes);
      break;
    case 2:
      patch_round_trip(bytes);
      break;
    case 3:
      decode_only(ferrule::ferroschema::decode_syncd_snapshot, bytes);
      break;
    case 4:
      decode_only(ferrule::ferroschema::decode_syncd_snapshot_recovery, bytes);
      break;
    case 5:
      (void)ferrule::ferroschema::open_pairing_container(bytes, view(kSecret));
      break;
    case 6:
      (void)ferrule::ferroschema::check_peer_identity(bytes, view(kHeldKey));
      break;
    case 7:
      decode_only(ferrule::ferroschema::decode_verified_name_details, bytes);
      break;
    case 8:
      decode_only(ferrule::ferroschema::decode_media_retry_notification, bytes);
      break;
    default:
      decode_only(ferrule::ferroschema::decode_lid_migration_mapping_payload, bytes);
      break;
  }
  return 0;
}
