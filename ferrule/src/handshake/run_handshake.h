// run_handshake.h - the Noise handshake of one connect attempt, over a
// transport that has just opened.
//
// Which pattern runs is decided from the device record: the resumed pattern
// (IK) when the device is paired, no resumed handshake has failed
// crypto-fatally since the last success, and the certificate chain kept from
// an earlier connection is verified and inside both validity windows; the
// full pattern (XX) otherwise. A resumed attempt that the server answers
// with a new static key continues as XXfallback. The chain of a full or
// fallback handshake is checked against the trust anchor the caller gives
// (a setting of the client, never a key built into this code) before any
// key of it is used, and a paired device keeps it for the next connect:
//
//   ORVO_CO_TRY(done, co_await run_handshake({.transport = conn.transport,
//                                             .events = std::move(conn.events),
//                                             .persistence = persistence,
//                                             .resume_failures = resume_failures,
//                                             .clock = clock,
//                                             .trust_anchor = anchor}));
//   NoiseSocket socket(runtime, conn.transport, done.keys.send, done.keys.receive, options);
//
// Log lines go to "ferrule::handshake" (the choice of pattern, the
// crypto-fatal warning) and "ferrobase::handshake::runner" (the steps).
#ifndef FERRULE_SRC_HANDSHAKE_RUN_HANDSHAKE_H
#define FERRULE_SRC_HANDSHAKE_RUN_HANDSHAKE_H

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/handshake/handshake_error.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::support {
class Clock;
}  // namespace ferrule::ferrobase::support

namespace ferrule::store::persistence_manager {
class PersistenceManager;
}  // namespace ferrule::store::persistence_manager

namespace ferrule::handshake {

using ferrule::ferrobase::handshake::HandshakeError;
using ferrule::ferrobase::store::device::ServerCertChain;

/// The Noise pattern a handshake completed with.
enum class HandshakePattern : std::uint8_t { Xx, Ik, XxFallback };

/// "XX", "IK" or "XXfallback".
[[nodiscard]] std::string_view to_string(HandshakePattern pattern) noexcept;

/// The counter of resumed handshakes that failed crypto-fatally since the
/// last successful handshake. The client owns it (not persisted); hand it
/// over as a shared pointer, e.g. an aliasing one into the client:
/// `std::shared_ptr<ResumeFailures>(client, &client->resume_failures_)`.
using ResumeFailures = std::atomic<std::uint32_t>;

/// What one handshake needs. Moved into run_handshake; every member is
/// required (a null pointer is a programming error).
struct HandshakeInput {
  /// The freshly connected transport; the runner sends on it and never
  /// disconnects it (the caller does that when the handshake fails).
  std::shared_ptr<ferrule::ferrobase::transport::Transport> transport;
  /// The transport's events, handed back in HandshakeOutcome on success.
  ferrule::ferrobase::transport::EventReceiver events;
  /// The owner of the device record: read as a snapshot when the handshake
  /// starts; the kept chain is stored and cleared through it.
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence;
  /// Raised by a crypto-fatal resumed failure, reset by every success.
  std::shared_ptr<ResumeFailures> resume_failures;
  /// Time source of the 20-second answer limit and of the certificate
  /// windows (its wall time).
  std::shared_ptr<ferrule::ferrobase::support::Clock> clock;
  /// The key that must sign the server's intermediate certificate.
  ferrule::ferrobase::noise::TrustAnchor trust_anchor;
};

/// A completed handshake: what the connection's NoiseSocket is built from,
/// and what the message loop continues with.
struct HandshakeOutcome {
  /// `keys.send` seals what the client sends, `keys.receive` opens what it
  /// receives: the two ciphers of NoiseSocket's constructor.
  ferrule::ferrobase::noise::TransportKeys keys;
  /// The transport's events, taken back from HandshakeInput.
  ferrule::ferrobase::transport::EventReceiver events;
  /// Received bytes beyond the server's handshake frame (normally none):
  /// the message loop goes on splitting frames with this decoder.
  ferrule::ferrobase::noise::framing::FrameDecoder decoder;
  HandshakePattern pattern = HandshakePattern::Xx;
  /// The chain verified by this handshake (XX and XXfallback; none after
  /// IK, which reuses the kept chain). A paired device has already stored
  /// it in its record for the next connect when the outcome is returned.
  std::optional<ServerCertChain> verified_chain;
};

/// Whether `error` shows that the kept server key or chain cannot be used
/// again: a Core error of kind ProtobufDecode, IncompleteResponse,
/// CertVerification, UnexpectedDataLength, InvalidKeyLength, or Noise
/// carrying Decrypt, CiphertextTooShort or InvalidKeyLength. Timeouts,
/// transport errors and the other crypto errors are not.
[[nodiscard]] bool is_crypto_fatal(const HandshakeError& error) noexcept;

/// Whether the kept `chain` allows a resumed handshake at `now_seconds`
/// (Unix seconds): verified, and not_before <= now < not_after for both
/// certificates (a bound of 0 never passes as not_after).
[[nodiscard]] bool chain_allows_resume(const ServerCertChain& chain, std::int64_t now_seconds) noexcept;

/// Runs the handshake of one connect attempt on the calling task's
/// executor. On success with a verified chain and a paired device the chain
/// is stored (SetServerCertChain, marked verified) and `resume_failures`
/// set to 0. A resumed attempt that fails crypto-fatally before any
/// fallback raises `resume_failures` and clears the kept chain
/// (ClearServerCertChain), so the next attempt runs the full pattern.
/// Errors: TransportFailed, Timeout (20 s on `clock` without the server's
/// answer, or for one write), EventStreamClosed, Disconnected, Core (the
/// Noise steps, the certificate check, a handshake frame over 64 KiB).
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<HandshakeOutcome, HandshakeError>> run_handshake(
    HandshakeInput input);

}  // namespace ferrule::handshake

#endif  // FERRULE_SRC_HANDSHAKE_RUN_HANDSHAKE_H
