// The stored-record decoders must return a record or a typed error for any
// input; a decoded session record must encode to bytes that decode again,
// and each archived state it kept must decode when it is taken out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/libsignal/protocol/sender_keys.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"

using namespace ferrule::ferrobase::libsignal;

// Log lines (bad MACs, unreadable rows) are expected here; keep them quiet.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const core::ByteView in(data, size);
  const protocol::state::OwnerId owner{1};
  if (auto r = protocol::state::SessionRecord::from_stored(in, owner)) {
    const auto bytes = r->to_stored(owner);
    auto again = protocol::state::SessionRecord::from_stored(bytes, owner);
    if (!again) std::abort();
    // Archived states are checked at load and decoded only when taken out:
    // every one that was kept must decode then.
    const core::Bytes base_key(33, 0x05);
    if (!again->find_archived_state(3, base_key)) std::abort();
    const std::size_t archived = again->archived_count();
    for (std::size_t i = 0; i < archived; ++i)
      if (!again->take_archived_state(0)) std::abort();
    if (again->current()) {
      (void)again->current()->sender_chain_key();
      (void)again->current()->pending_pre_key();
    }
  }
  if (auto r = protocol::fast_forward_sender_chain(in, owner)) {
    auto bytes = r->first.to_stored(owner);
    if (!protocol::fast_forward_sender_chain(bytes, owner)) std::abort();
    (void)r->first.distribution_message();
  }
  if (auto r = store::PreKeyRecord::decode(in)) {
    if (auto checked = store::PreKeyRecord::check_loaded(*r)) (void)checked->for_storage();
  }
  if (auto r = store::SignedPreKeyRecord::decode(in)) (void)store::SignedPreKeyRecord::check_loaded(*r);
  return 0;
}
