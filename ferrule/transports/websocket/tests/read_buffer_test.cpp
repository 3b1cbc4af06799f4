// The frame loop's read buffer: a message is handed on as a copy of its
// own, and the buffer keeps its capacity for the next message instead of
// being shrunk and grown again, never beyond the largest message allowed.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "ferrule/transports/websocket/src/detail/frame_loop.h"
#include "ferrule/transports/websocket/src/detail/ws_stream.h"

namespace ferrule::transports::websocket::detail {
namespace {

/// Writes a message of `size` bytes (a pattern made from `seed`) into `buffer`.
std::vector<std::uint8_t> put_message(boost::beast::flat_buffer& buffer, std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> message(size);
  for (std::size_t i = 0; i < size; ++i) message[i] = static_cast<std::uint8_t>(seed + i * 7);
  auto space = buffer.prepare(size);
  std::memcpy(space.data(), message.data(), size);
  buffer.commit(size);
  return message;
}

TEST(ReadBuffer, KeepsItsCapacityAcrossMessages) {
  boost::beast::flat_buffer buffer{kMaxMessageBytes};
  std::size_t largest = 0;
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{70'000}, std::size_t{10}, std::size_t{3} << 20, std::size_t{65'537}}) {
    const auto message = put_message(buffer, size, static_cast<std::uint8_t>(size));
    const auto* storage = static_cast<const std::uint8_t*>(buffer.cdata().data());
    const auto payload = take_payload(buffer);
    largest = std::max(largest, size);
    EXPECT_EQ(payload.to_vector(), message) << size;
    EXPECT_NE(payload.data(), storage) << "the payload must own its bytes";
    EXPECT_EQ(buffer.size(), 0u) << size;
    EXPECT_GE(buffer.capacity(), largest) << "the buffer was shrunk after a message of " << size;
  }
}

TEST(ReadBuffer, ConnectionBufferIsBoundedByTheLargestMessage) {
  boost::asio::io_context io;
  SharedStream shared(AnyStream::plain(boost::beast::tcp_stream(io)));
  EXPECT_EQ(shared.buffer.max_size(), kMaxMessageBytes);
  EXPECT_EQ(kMaxMessageBytes, 64u * 1024 * 1024);
}

}  // namespace
}  // namespace ferrule::transports::websocket::detail
