// wire_sink.h - the end-to-end tests' connection to the local test service,
// plugged into a client as its frame sink.
//
//   client->attach_connection(std::make_shared<WireSink>(wire.get()));
//
// Frames are sealed and written one at a time, in the order they were handed
// in. Given the client, each write first marks the client's activity record,
// as the Noise sender does.
#ifndef FERRULE_SRC_CLIENT_TESTS_WIRE_SINK_H
#define FERRULE_SRC_CLIENT_TESTS_WIRE_SINK_H

#include <expected>
#include <utility>

#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/frame_sink.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace ferrule::client::test {

class WireSink final : public FrameSink {
 public:
  explicit WireSink(testkit::localservice::e2e::WireClient* wire, Client* client = nullptr)
      : wire_(wire), client_(client) {}

  ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_frame(SharedBytes plaintext) override {
    auto turn = co_await order_.lock();
    if (client_ != nullptr) client_->activity().note_send(client_->clock()->now());
    ferrule::ferrobase::noise::Bytes bytes(plaintext.begin(), plaintext.end());
    auto sent = co_await wire_->send_sealed(std::move(bytes), /*tamper=*/false);
    if (!sent) co_return std::unexpected(ClientError::not_connected());
    co_return std::expected<void, ClientError>{};
  }

 private:
  testkit::localservice::e2e::WireClient* wire_;
  Client* client_;
  ferrule::ferrobase::support::AsyncMutex order_;
};

}  // namespace ferrule::client::test

#endif  // FERRULE_SRC_CLIENT_TESTS_WIRE_SINK_H
