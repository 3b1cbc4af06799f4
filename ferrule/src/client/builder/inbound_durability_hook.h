// inbound_durability_hook.h - the hook through which received messages are
// kept in the protocol store until they have been processed. The client
// builder installs it only into a client whose store can keep them (see
// durability_probe.h).
#ifndef FERRULE_SRC_CLIENT_BUILDER_INBOUND_DURABILITY_HOOK_H
#define FERRULE_SRC_CLIENT_BUILDER_INBOUND_DURABILITY_HOOK_H

namespace ferrule::client::builder {

/// The application's side of keeping received messages durable. What it
/// does with them is the receive path's business; the builder only checks
/// the store and installs the hook.
class InboundDurabilityHook {
 public:
  InboundDurabilityHook() = default;
  InboundDurabilityHook(const InboundDurabilityHook&) = delete;
  InboundDurabilityHook& operator=(const InboundDurabilityHook&) = delete;
  virtual ~InboundDurabilityHook() = default;
};

}  // namespace ferrule::client::builder

#endif  // FERRULE_SRC_CLIENT_BUILDER_INBOUND_DURABILITY_HOOK_H
