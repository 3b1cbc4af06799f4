// Every wire-message parser must return a value or a typed error for any
// input; an accepted message must also be accepted by the generated schema
// and keep its ciphertext inside its bytes. The XEdDSA check takes any key
// and signature without failing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"
#include "ferrule/ferroschema/proto/signal_wire.pb.h"

using namespace ferrule::ferrobase::libsignal::protocol;

// Log lines (bad MACs, unreadable rows) are expected here; keep them quiet.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView in(data, size);
  if (auto m = SignalMessage::from_bytes(in)) {
    if (m->ciphertext_end() > m->serialized().size() || m->ciphertext_begin() > m->ciphertext_end()) std::abort();
    ferrule::ferroschema::SignalMessage generated;
    if (!generated.ParseFromArray(data + 1, static_cast<int>(size - 9))) std::abort();
    (void)m->verify_mac(PublicKey32{}, PublicKey32{}, Bytes(32, 0));
  }
  if (auto m = PreKeySignalMessage::from_bytes(in)) {
    if (m->message().serialized().size() > size) std::abort();
    ferrule::ferroschema::PreKeySignalMessage generated;
    if (!generated.ParseFromArray(data + 1, static_cast<int>(size - 1))) std::abort();
  }
  if (auto m = SenderKeyMessage::from_owned_bytes(std::make_shared<Bytes>(in.begin(), in.end()))) {
    if (m->ciphertext().size() > size) std::abort();
    const ferrule::ferrobase::libsignal::crypto::CurvePublicKey key(PublicKey32{9});
    (void)m->verify_signature(key);
  }
  if (size >= 96) {
    // A signature check on arbitrary key, signature and message: never a
    // crash, and the two Edwards forms of a key differ only in the sign.
    std::array<std::uint8_t, 32> u{};
    std::memcpy(u.data(), data, 32);
    ferrule::ferrobase::libsignal::crypto::Signature sig{};
    std::memcpy(sig.data(), data + 32, 64);
    const ferrule::ferrobase::libsignal::crypto::CurvePublicKey key(u);
    (void)ferrule::ferrobase::libsignal::crypto::verify_signature(key, in.subspan(96), sig);
    const auto& zero = key.edwards(0);
    const auto& one = key.edwards(1);
    if (zero.has_value() != one.has_value()) std::abort();
    if (zero && (zero->compressed[31] ^ one->compressed[31]) != 0x80) std::abort();
  }
  if (auto m = SenderKeyDistributionMessage::from_bytes(in)) {
    const auto again = SenderKeyDistributionMessage::create(3, m->chain_id(), m->iteration(), m->chain_key(),
                                                            m->signing_key());
    if (!SenderKeyDistributionMessage::from_bytes(again.serialized())) std::abort();
  }
  return 0;
}
