#include "ferrule/ferrobase/src/transport/transport.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::transport {
namespace {

TEST(DisconnectReasonText, EveryShape) {
  const struct {
    DisconnectReason reason;
    const char* text;
  } cases[] = {
      {ServerClose{1000, "bye"}, "server close frame (code 1000: bye)"},
      {ServerClose{1005, ""}, "server close frame (code 1005)"},
      {ServerClose{std::nullopt, "gone"}, "server close frame (gone)"},
      {ServerClose{std::nullopt, ""}, "server close frame (no code)"},
      {StreamEnded{}, "stream ended (EOF)"},
      {ReadError{"boom"}, "read error: boom"},
      {UnknownReason{}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.reason), c.text);
}

TEST(DisconnectReasonDebug, EveryShape) {
  const struct {
    DisconnectReason reason;
    const char* debug;
  } cases[] = {
      {ServerClose{1000, "bye"}, R"(ServerClose { code: Some(1000), reason: "bye" })"},
      {ServerClose{std::nullopt, ""}, R"(ServerClose { code: None, reason: "" })"},
      {ServerClose{1011, "a\"b\n"}, R"(ServerClose { code: Some(1011), reason: "a\"b\n" })"},
      {StreamEnded{}, "StreamEnded"},
      {ReadError{"reset \"by\" peer"}, R"(ReadError("reset \"by\" peer"))"},
      {UnknownReason{}, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_string(c.reason), c.debug);
  EXPECT_EQ(TransportError{"Socket is closed"}.debug_string(), R"(TransportError("Socket is closed"))");
}

TEST(SizeHints, DefaultsArePresent) {
  struct Null : Transport {
    ferrule::ferrobase::support::Task<std::expected<void, TransportError>> send(SharedBytes) override { co_return std::expected<void, TransportError>{}; }
    ferrule::ferrobase::support::Task<void> disconnect() override { co_return; }
  };
  const Null t;
  const auto hints = t.size_hints();
  EXPECT_EQ(hints.first, 16'384u);
  EXPECT_EQ(hints.second, 16'384u);
  EXPECT_EQ(hints.third, 32'768u);
}

}  // namespace
}  // namespace ferrule::ferrobase::transport
