// service_core.h - the state a local service shares with its listener and
// its chat sessions, which may outlive the LocalService object by a few
// turns of the executor while they wind down.
#ifndef TESTKIT_LOCALSERVICE_DETAIL_SERVICE_CORE_H
#define TESTKIT_LOCALSERVICE_DETAIL_SERVICE_CORE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "ferrule/ferrobase/support/clock.h"
#include "testkit/localservice/cert_chain_builder.h"
#include "testkit/localservice/http_routes.h"
#include "testkit/localservice/journal.h"
#include "testkit/localservice/local_service.h"
#include "testkit/localservice/rule_book.h"
#include "testkit/localservice/tls_material.h"

namespace testkit::localservice::detail {

class ChatSession;

struct ServiceCore {
  ServiceCore(LocalServiceOptions service_options, KeySource key_source, CertAuthority cert_authority)
      : options(std::move(service_options)), keys(std::move(key_source)), authority(std::move(cert_authority)) {}

  LocalServiceOptions options;
  /// Where sessions and their scripts run.
  asio::any_io_executor executor;
  KeySource keys;
  CertAuthority authority;
  DhKeyPair static_pair;
  std::uint64_t static_generation = 0;
  std::optional<ChainFields> chain_override;
  CertFault cert_fault = CertFault::None;
  HandshakeFault handshake_fault = HandshakeFault::None;
  RuleBook rules;
  Journal journal;
  HttpRoutes routes;
  std::optional<TlsMaterial> tls;
  /// The service's clock: the options' clock, or `own_clock`.
  ferrule::ferrobase::support::SteadyClock own_clock;
  ferrule::ferrobase::support::Clock* clock = nullptr;
  std::uint64_t next_connection = 1;
  /// Live chat sessions, oldest first.
  std::vector<std::weak_ptr<ChatSession>> sessions;
  bool stopped = false;

  /// The certificate chain a full handshake presents now.
  [[nodiscard]] Bytes current_cert_chain() const;
};

}  // namespace testkit::localservice::detail

#endif  // TESTKIT_LOCALSERVICE_DETAIL_SERVICE_CORE_H
