// node_codec_bench.cpp - throughput of the binary node decoder and encoder on
// realistic stanzas: a group message fanned out to 32 devices, a usync
// result with 200 users, a receipt and a notification with a compressed
// body. Counters: bytes per second (MB/s) and nodes per second.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"

namespace {

using namespace ferrule::ferrobase::binary;

Jid pn(std::string user, std::uint16_t device = 0) { return Jid{CompactText(user), JidServer::Pn, 0, device, 0}; }

Bytes pseudo_random(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

Node group_message() {
  std::vector<Node> participants;
  for (int i = 0; i < 32; ++i) {
    participants.push_back(NodeBuilder("to")
                               .attr_jid("jid", pn("1555000" + std::to_string(1000 + i), static_cast<std::uint16_t>(i % 4)))
                               .children({NodeBuilder("enc")
                                              .attr("v", "2")
                                              .attr("type", i % 3 == 0 ? "pkmsg" : "msg")
                                              .bytes(pseudo_random(180, static_cast<std::uint32_t>(i)))
                                              .build()})
                               .build());
  }
  return NodeBuilder("message")
      .attr("id", "3EB0C431C26A1916E8C5")
      .attr_jid("to", Jid{CompactText("120363025246125486"), JidServer::Group})
      .attr("type", "text")
      .attr("t", "1700000000")
      .children({NodeBuilder("participants").children(std::move(participants)).build(),
                 NodeBuilder("enc").attr("v", "2").attr("type", "skmsg").bytes(pseudo_random(320, 99)).build(),
                 NodeBuilder("device-identity").bytes(pseudo_random(140, 7)).build()})
      .build();
}

Node usync_result() {
  std::vector<Node> users;
  for (int i = 0; i < 200; ++i) {
    std::vector<Node> devices;
    for (int d = 0; d < 3; ++d) {
      devices.push_back(NodeBuilder("device").attr("id", std::to_string(d)).attr("key-index", std::to_string(d + 10)).build());
    }
    users.push_back(NodeBuilder("user")
                        .attr_jid("jid", pn("4915" + std::to_string(10000000 + i * 37)))
                        .children({NodeBuilder("devices")
                                       .children({NodeBuilder("device-list").children(std::move(devices)).build(),
                                                  NodeBuilder("key-index-list").attr("ts", "1699999999").bytes(pseudo_random(64, i)).build()})
                                       .build(),
                                   NodeBuilder("contact").attr("type", "in").build(),
                                   NodeBuilder("status").string_content("Hey there! I am using the app.").build()})
                        .build());
  }
  return NodeBuilder("iq")
      .attr("id", "12345.6789-42")
      .attr("type", "result")
      .attr_jid("from", Jid{CompactText(), JidServer::Pn})
      .children({NodeBuilder("usync").attr("sid", "mex.2937").children({NodeBuilder("list").children(std::move(users)).build()}).build()})
      .build();
}

Node receipt() {
  return NodeBuilder("receipt")
      .attr("id", "3EB0C431C26A1916E8C5")
      .attr_jid("from", pn("15550001234", 3))
      .attr("type", "read")
      .attr("t", "1700000123")
      .children({NodeBuilder("list")
                     .children({NodeBuilder("item").attr("id", "3EB0AAAA").build(),
                                NodeBuilder("item").attr("id", "3EB0BBBB").build()})
                     .build()})
      .build();
}

std::size_t count_nodes(const Node& node) {
  std::size_t n = 1;
  if (const auto* children = node.children()) {
    for (const auto& child : *children) n += count_nodes(child);
  }
  return n;
}

struct Sample {
  Node node;
  Bytes frame;  // format byte + payload
  std::size_t nodes;
};

Sample sample(int which) {
  Node node = which == 0 ? group_message() : which == 1 ? usync_result() : receipt();
  auto frame = encoder::marshal(node);
  const auto nodes = count_nodes(node);
  return Sample{std::move(node), std::move(*frame), nodes};
}

const char* sample_name(int which) { return which == 0 ? "group_message" : which == 1 ? "usync_200" : "receipt"; }

void set_counters(benchmark::State& state, std::size_t bytes, std::size_t nodes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["nodes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * nodes), benchmark::Counter::kIsRate);
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}

void BM_Decode(benchmark::State& state) {
  const auto s = sample(static_cast<int>(state.range(0)));
  state.SetLabel(sample_name(static_cast<int>(state.range(0))));
  const ByteView payload = ByteView(s.frame).subspan(1);
  for (auto _ : state) {
    auto node = unmarshal_ref(payload);
    benchmark::DoNotOptimize(node);
  }
  set_counters(state, s.frame.size(), s.nodes);
}
BENCHMARK(BM_Decode)->DenseRange(0, 2);

void BM_DecodeToOwned(benchmark::State& state) {
  const auto s = sample(static_cast<int>(state.range(0)));
  state.SetLabel(sample_name(static_cast<int>(state.range(0))));
  const ByteView payload = ByteView(s.frame).subspan(1);
  for (auto _ : state) {
    auto node = unmarshal_ref(payload);
    auto owned = node->to_owned();
    benchmark::DoNotOptimize(owned);
  }
  set_counters(state, s.frame.size(), s.nodes);
}
BENCHMARK(BM_DecodeToOwned)->DenseRange(0, 2);

void BM_Encode(benchmark::State& state) {
  const auto s = sample(static_cast<int>(state.range(0)));
  state.SetLabel(sample_name(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto bytes = encoder::marshal(s.node);
    benchmark::DoNotOptimize(bytes);
  }
  set_counters(state, s.frame.size(), s.nodes);
}
BENCHMARK(BM_Encode)->DenseRange(0, 2);

Bytes compress_frame(const Bytes& frame) {
  uLongf size = compressBound(static_cast<uLong>(frame.size() - 1));
  Bytes out(size + 1);
  out[0] = 0x02;
  compress2(out.data() + 1, &size, frame.data() + 1, static_cast<uLong>(frame.size() - 1), Z_DEFAULT_COMPRESSION);
  out.resize(size + 1);
  return out;
}

void BM_DecodeCompressed(benchmark::State& state) {
  const auto s = sample(1);
  state.SetLabel("usync_200, zlib");
  const SharedBytes frame(compress_frame(s.frame));
  for (auto _ : state) {
    auto payload = unpack_frame(frame);
    auto node = unmarshal_ref(*payload);
    benchmark::DoNotOptimize(node);
  }
  set_counters(state, s.frame.size(), s.nodes);
  state.counters["zlib_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_DecodeCompressed);

void BM_StreamRootPeek(benchmark::State& state) {
  const auto s = sample(1);
  state.SetLabel("usync_200, zlib, root only");
  const SharedBytes frame(compress_frame(s.frame));
  for (auto _ : state) {
    auto stream = NodeStream::create(frame);
    auto root = stream->next();
    benchmark::DoNotOptimize(root);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamRootPeek);

}  // namespace
