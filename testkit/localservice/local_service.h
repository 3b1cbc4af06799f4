// local_service.h - the local test service: the peer every protocol test
// talks to, on loopback, in place of the real service.
//
//   asio::io_context io;
//   ORVO_TRY(service, LocalService::start(io.get_executor(), {.seed = "my-test"}));
//   service->rules().when(Match::iq("get").child(Match::tag("ping")), Script().reply(stanzas::iq_result()));
//   // point the client at service->chat_url(), trust service->noise_root_key()
//   const auto ping = co_await service->journal().wait_for(Match::iq("get"));
//
// One port serves the chat WebSocket ("/ws/chat") and plain HTTP(S) (the
// version script, media). With `tls` both run over TLS with a certificate
// from a throw-away authority (tls_ca_pem()). The service binds 127.0.0.1
// only. Its keys are random per run or follow from the seed.
//
// Threading: the service, its journal, rules and routes are used on its
// executor, which must not run handlers on two threads at once (an
// io_context run by one thread, or a strand).
#ifndef TESTKIT_LOCALSERVICE_LOCAL_SERVICE_H
#define TESTKIT_LOCALSERVICE_LOCAL_SERVICE_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "ferrule/ferrobase/support/clock.h"
#include "testkit/localservice/cert_chain_builder.h"
#include "testkit/localservice/http_routes.h"
#include "testkit/localservice/journal.h"
#include "testkit/localservice/rule_book.h"
#include "testkit/localservice/wire_frames.h"

namespace testkit::localservice {

namespace detail {
struct ServiceCore;
class Listener;
}  // namespace detail

/// What the service does wrong in a handshake on purpose.
enum class HandshakeFault : std::uint8_t {
  None,
  /// Reads the client hello and never answers.
  Silence,
  /// Closes the connection after reading the client hello.
  CloseAfterClientHello,
  /// Answers the client hello with bytes that are no handshake message.
  GarbageServerHello,
  /// Sends the server hello, then closes before the client finish.
  CloseAfterServerHello,
};

struct LocalServiceOptions {
  /// Serve wss:// and https:// instead of ws:// and http://.
  bool tls = false;
  /// Derive every key from this seed; random keys per run when absent.
  std::optional<std::string> seed;
  /// The service's time (script waits, slow bodies, certificate windows);
  /// the real clock when null. Must outlive the service.
  ferrule::ferrobase::support::Clock* clock = nullptr;
  /// The longest frame accepted from a client.
  std::size_t max_frame_length = kDefaultMaxFrameLength;
  /// The port to listen on; any free port when 0.
  std::uint16_t port = 0;
  /// The serial of the test root that intermediates name as their issuer.
  std::uint32_t root_serial = 0;
};

/// A failure to start the service.
struct ServiceError {
  std::string text;
  [[nodiscard]] std::string message() const { return "the local service did not start: " + text; }
};

class LocalService {
 public:
  /// Binds 127.0.0.1 and starts accepting on `executor`.
  [[nodiscard]] static std::expected<std::unique_ptr<LocalService>, ServiceError> start(
      asio::any_io_executor executor, LocalServiceOptions options = {});

  /// Stops accepting and drops every connection.
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  /// "ws://127.0.0.1:<port>/ws/chat" (wss with TLS).
  [[nodiscard]] std::string chat_url() const;
  /// "http://127.0.0.1:<port>" (https with TLS).
  [[nodiscard]] std::string web_origin() const;

  /// The test root's public key (Montgomery form) and serial: what the
  /// client under test must trust instead of the service's real anchor.
  [[nodiscard]] const Key32& noise_root_key() const;
  [[nodiscard]] std::uint32_t noise_root_serial() const;
  /// The PEM of the TLS authority, when serving TLS.
  [[nodiscard]] std::optional<std::string> tls_ca_pem() const;

  /// The server's static Noise key (what a resumed handshake must name).
  [[nodiscard]] const Key32& static_public_key() const;
  /// Replaces the static key: a client that remembers the old one falls back.
  void rotate_static_key();

  /// The test authority, for building chains by hand.
  [[nodiscard]] const CertAuthority& cert_authority() const;
  /// Puts `fault` into the chain the next full handshakes present.
  void set_cert_fault(CertFault fault);
  /// Presents exactly `chain` (signed as specified); none returns to the
  /// valid chain (with the fault set above).
  void set_cert_chain(std::optional<ChainFields> chain);
  void set_handshake_fault(HandshakeFault fault);

  [[nodiscard]] RuleBook& rules();
  [[nodiscard]] Journal& journal();
  [[nodiscard]] HttpRoutes& http();

  /// Runs `script` on the newest connection whose handshake is done (after
  /// what it is running now); false when there is none.
  [[nodiscard]] bool push(Script script);
  /// Drops every chat connection.
  void drop_connections();

 private:
  explicit LocalService(std::shared_ptr<detail::ServiceCore> core);

  std::shared_ptr<detail::ServiceCore> core_;
  std::shared_ptr<detail::Listener> listener_;
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_LOCAL_SERVICE_H
