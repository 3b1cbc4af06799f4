#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/src/handshake/connect_step.h"
#include "ferrule/ferrobase/src/handshake/message_loop_error.h"

namespace ferrule::ferrobase::handshake {
namespace {

using ferrule::ferrobase::transport::ReadError;
using ferrule::ferrobase::transport::ServerClose;
using ferrule::ferrobase::transport::StreamEnded;

TEST(ConnectStepText, EveryStepInOrder) {
  const struct {
    ConnectStep step;
    const char* text;
    const char* name;
  } cases[] = {
      {ConnectStep::VersionFetch, "version fetch", "VersionFetch"},
      {ConnectStep::TransportConnect, "transport connect", "TransportConnect"},
      {ConnectStep::SocketWait, "socket wait", "SocketWait"},
      {ConnectStep::ConnectionWait, "connection wait", "ConnectionWait"},
  };
  int order = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.step), order++);
    EXPECT_EQ(to_string(c.step), c.text);
    EXPECT_EQ(debug_name(c.step), c.name);
  }
}

TEST(MessageLoopErrorForms, TextsAndDebugForms) {
  const struct {
    MessageLoopError error;
    std::string text;
    std::string debug;
  } cases[] = {
      {MessageLoopError::start_failed("keepalive task"), "cannot start message loop: keepalive task",
       R"(StartFailed("keepalive task"))"},
      {MessageLoopError::transport_disconnected(ServerClose{1000, "bye"}),
       "transport disconnected: server close frame (code 1000: bye)",
       R"(TransportDisconnected(ServerClose { code: Some(1000), reason: "bye" }))"},
      {MessageLoopError::transport_disconnected(ServerClose{std::nullopt, ""}),
       "transport disconnected: server close frame (no code)",
       R"(TransportDisconnected(ServerClose { code: None, reason: "" }))"},
      {MessageLoopError::transport_disconnected(StreamEnded{}), "transport disconnected: stream ended (EOF)",
       "TransportDisconnected(StreamEnded)"},
      {MessageLoopError::transport_disconnected(ReadError{"reset"}), "transport disconnected: read error: reset",
       R"(TransportDisconnected(ReadError("reset")))"},
      {MessageLoopError::event_channel_closed(), "transport event channel closed", "EventChannelClosed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  EXPECT_EQ(MessageLoopError::event_channel_closed().kind(), MessageLoopError::Kind::EventChannelClosed);
}

}  // namespace
}  // namespace ferrule::ferrobase::handshake
