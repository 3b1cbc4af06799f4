#include "testkit/localservice/local_service.h"

#include <utility>

#include "testkit/localservice/detail/chat_session.h"
#include "testkit/localservice/detail/listener.h"
#include "testkit/localservice/detail/service_core.h"

namespace testkit::localservice {

namespace detail {

Bytes ServiceCore::current_cert_chain() const {
  if (chain_override) return authority.build(*chain_override);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock->system_now().time_since_epoch()).count();
  auto chain = authority.valid_chain(static_pair.public_key, now > 0 ? static_cast<std::uint64_t>(now) : 0);
  apply_fault(chain, cert_fault);
  return authority.build(chain);
}

}  // namespace detail

std::expected<std::unique_ptr<LocalService>, ServiceError> LocalService::start(asio::any_io_executor executor,
                                                                              LocalServiceOptions options) {
  auto keys = options.seed ? KeySource::from_seed(*options.seed) : KeySource::random();
  auto authority = CertAuthority::create(keys, options.root_serial);
  auto core = std::make_shared<detail::ServiceCore>(std::move(options), keys, std::move(authority));
  core->executor = std::move(executor);
  core->clock = core->options.clock != nullptr ? core->options.clock : &core->own_clock;
  core->static_pair = core->keys.dh_pair("server-static-0");
  if (core->options.tls) {
    auto material = generate_tls_material();
    if (!material) return std::unexpected(ServiceError{material.error().message()});
    core->tls = std::move(*material);
  }
  auto listener = detail::open_listener(core, core->options.port);
  if (!listener) return std::unexpected(ServiceError{listener.error()});
  auto service = std::unique_ptr<LocalService>(new LocalService(core));
  service->listener_ = std::move(*listener);
  return service;
}

LocalService::LocalService(std::shared_ptr<detail::ServiceCore> core) : core_(std::move(core)) {}

LocalService::~LocalService() {
  core_->stopped = true;
  if (listener_) listener_->stop();
  drop_connections();
}

std::uint16_t LocalService::port() const {
  return listener_->port();
}

std::string LocalService::chat_url() const {
  return std::string(core_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + detail::kChatPath;
}

std::string LocalService::web_origin() const {
  return std::string(core_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

const Key32& LocalService::noise_root_key() const {
  return core_->authority.root_public_key();
}

std::uint32_t LocalService::noise_root_serial() const {
  return core_->authority.root_serial();
}

std::optional<std::string> LocalService::tls_ca_pem() const {
  if (!core_->tls) return std::nullopt;
  return core_->tls->ca_pem;
}

const Key32& LocalService::static_public_key() const {
  return core_->static_pair.public_key;
}

void LocalService::rotate_static_key() {
  ++core_->static_generation;
  core_->static_pair = core_->keys.dh_pair("server-static-" + std::to_string(core_->static_generation));
}

const CertAuthority& LocalService::cert_authority() const {
  return core_->authority;
}

void LocalService::set_cert_fault(CertFault fault) {
  core_->cert_fault = fault;
}

void LocalService::set_cert_chain(std::optional<ChainFields> chain) {
  core_->chain_override = std::move(chain);
}

void LocalService::set_handshake_fault(HandshakeFault fault) {
  core_->handshake_fault = fault;
}

RuleBook& LocalService::rules() {
  return core_->rules;
}

Journal& LocalService::journal() {
  return core_->journal;
}

HttpRoutes& LocalService::http() {
  return core_->routes;
}

bool LocalService::push(Script script) {
  for (auto it = core_->sessions.rbegin(); it != core_->sessions.rend(); ++it) {
    const auto session = it->lock();
    if (!session || !session->is_ready()) continue;
    session->enqueue(std::move(script), std::nullopt);
    return true;
  }
  return false;
}

void LocalService::drop_connections() {
  for (const auto& weak : core_->sessions) {
    if (const auto session = weak.lock()) session->drop();
  }
}

}  // namespace testkit::localservice
