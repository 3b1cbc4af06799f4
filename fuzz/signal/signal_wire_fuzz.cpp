// Every wire-message parser must return a value or a typed error for any
// input; an accepted message must also be accepted by the generated schema
// and keep its ciphertext inside its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <spdlog/spdlog.h>
#include <memory>

#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"
#include "ferrule/ferroschema/proto/signal_wire.pb.h"

using namespace ferrobase_libsignal::protocol;

// Log lines (bad MACs, unreadable rows) are expected here; keep them quiet.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  if (auto m = SignalMessage::from_bytes(in)) {
    if (m->ciphertext_end() > m->serialized().size() || m->ciphertext_begin() > m->ciphertext_end()) std::abort();
    ferroschema::SignalMessage generated;
    if (!generated.ParseFromArray(data + 1, static_cast<int>(size - 9))) std::abort();
    (void)m->verify_mac(PublicKey32{}, PublicKey32{}, Bytes(32, 0));
  }
  if (auto m = PreKeySignalMessage::from_bytes(in)) {
    if (m->message().serialized().size() > size) std::abort();
    ferroschema::PreKeySignalMessage generated;
    if (!generated.ParseFromArray(data + 1, static_cast<int>(size - 1))) std::abort();
  }
  if (auto m = SenderKeyMessage::from_owned_bytes(std::make_shared<Bytes>(in.begin(), in.end()))) {
    if (m->ciphertext().size() > size) std::abort();
    const ferrobase_libsignal::crypto::CurvePublicKey key(PublicKey32{9});
    (void)m->verify_signature(key);
  }
  if (auto m = SenderKeyDistributionMessage::from_bytes(in)) {
    const auto again = SenderKeyDistributionMessage::create(3, m->chain_id(), m->iteration(), m->chain_key(),
                                                            m->signing_key());
    if (!SenderKeyDistributionMessage::from_bytes(again.serialized())) std::abort();
  }
  return 0;
}
