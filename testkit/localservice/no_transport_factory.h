// no_transport_factory.h - a transport factory whose connections never
// open, for clients whose tests attach their own wire (test use).
#ifndef TESTKIT_LOCALSERVICE_NO_TRANSPORT_FACTORY_H
#define TESTKIT_LOCALSERVICE_NO_TRANSPORT_FACTORY_H

#include <expected>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace testkit::localservice {

/// Every connect attempt fails with "no network in this test".
class NoTransportFactory final : public ferrule::ferrobase::transport::TransportFactory {
 public:
  ferrule::ferrobase::support::Task<
      std::expected<ferrule::ferrobase::transport::TransportConnection, ferrule::ferrobase::transport::TransportError>>
  create_transport() override {
    co_return std::unexpected(ferrule::ferrobase::transport::TransportError{"no network in this test"});
  }
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_NO_TRANSPORT_FACTORY_H
