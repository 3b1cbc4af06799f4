// client_signal_state_host.h - the client as the host of its coalesced
// Signal flush and of the durable Signal writes (adapters/signal_state.h).
//
//   auto host = ClientSignalStateHost::create(client);
//   client->install_signal_flush_host(host);
//   client->schedule_signal_flush();            // a pass 25 ms later
//
// A pass writes the client's Signal cache to its store, or, while the
// offline delivery is drained, commits the drain batch so that the state
// is stored together with the messages it decrypted. The host holds the
// client weakly: the client holds the host.
#ifndef FERRULE_SRC_CLIENT_BUILDER_CLIENT_SIGNAL_STATE_HOST_H
#define FERRULE_SRC_CLIENT_BUILDER_CLIENT_SIGNAL_STATE_HOST_H

#include <cstdint>
#include <memory>

#include "ferrule/src/client/adapters/signal_state.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::builder {

using adapters::InboundCommitError;
using adapters::SignalCache;
using adapters::SignalKeyStore;

class ClientSignalStateHost final : public adapters::SignalStateHost,
                                    public std::enable_shared_from_this<ClientSignalStateHost> {
 public:
  [[nodiscard]] static std::shared_ptr<ClientSignalStateHost> create(const std::shared_ptr<Client>& client);

  /// The client's generation; the largest value once the client is gone,
  /// so that no new pass starts for it.
  [[nodiscard]] std::uint64_t connection_generation() const noexcept override;
  [[nodiscard]] ferrule::signal_flush::FlushSlot& flush_slot() noexcept override { return slot_; }
  [[nodiscard]] std::weak_ptr<ferrule::signal_flush::FlushHost> flush_self() const noexcept override;
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> flush_runtime() const override {
    return runtime_;
  }
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, InboundCommitError>> flush_pass() override;

  [[nodiscard]] std::shared_ptr<SignalCache> signal_cache() const override;
  [[nodiscard]] std::shared_ptr<SignalKeyStore> signal_store() const override;
  /// An inbound drain is installed and the offline delivery has not ended.
  [[nodiscard]] bool drain_active() const noexcept override;
  [[nodiscard]] bool dropping() const noexcept override { return client_.expired(); }
  /// The drain's commit for the current generation, not ending the drain.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> finish_drain() override;

 private:
  ClientSignalStateHost(const std::shared_ptr<Client>& client);

  std::weak_ptr<Client> client_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime_;
  ferrule::signal_flush::FlushSlot slot_;
};

}  // namespace ferrule::client::builder

#endif  // FERRULE_SRC_CLIENT_BUILDER_CLIENT_SIGNAL_STATE_HOST_H
