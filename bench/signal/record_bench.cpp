// Loading and storing session records: a record with 40 archived states
// beside one with only its current state (the part a load has to decode),
// and the pre-key lookup over the archive.
//   BM_RecordLoad/0   current state only
//   BM_RecordLoad/40  current state and 40 archived states
// The difference between the two rows is what the archive costs a load.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"

namespace {

using namespace ferrule::ferrobase::libsignal;
using protocol::state::OwnerId;
using protocol::state::SessionRecord;
using protocol::state::SessionState;

core::PublicKey32 key(std::uint8_t a, std::uint8_t b) {
  core::PublicKey32 k{};
  k.fill(a);
  k[1] = b;
  return k;
}

core::Key32 secret(std::uint8_t a, std::uint8_t b) {
  core::Key32 k;
  k.bytes.fill(a);
  k[1] = b;
  return k;
}

/// A state shaped like one that carried a conversation: a sending chain,
/// three receiving chains with five skipped keys each.
SessionState conversation_state(std::uint8_t tag) {
  auto s = SessionState::create(3, key(1, 0), key(2, 0), secret(3, tag), key(4, tag));
  protocol::ChainKey sending;
  sending.key = secret(5, tag);
  sending.index = 17;
  s.set_sender_chain(key(6, tag), secret(7, tag), sending);
  for (std::uint8_t c = 0; c < 3; ++c) {
    protocol::ChainKey receiving;
    receiving.key = secret(8, static_cast<std::uint8_t>(tag + c));
    receiving.index = 40;
    s.add_receiver_chain(key(9, static_cast<std::uint8_t>(tag + c)), receiving);
    for (std::uint32_t i = 0; i < 5; ++i) {
      protocol::SeedKey skipped;
      skipped.seed = secret(10, static_cast<std::uint8_t>(i));
      skipped.counter = 30 + i;
      (void)s.set_message_keys(key(9, static_cast<std::uint8_t>(tag + c)), skipped);
    }
  }
  return s;
}

const OwnerId kOwner{1, 2, 3};

core::Bytes stored_record(std::size_t archived) {
  SessionRecord r;
  for (std::size_t i = 0; i <= archived; ++i) r.install_new_state(conversation_state(static_cast<std::uint8_t>(i)));
  r.reserved_index = 80;
  return r.to_stored(kOwner);
}

void BM_RecordLoad(benchmark::State& state) {
  const auto bytes = stored_record(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = SessionRecord::from_stored(bytes, kOwner);
    if (!r) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_RecordLoad)->Arg(0)->Arg(40);

void BM_RecordStore(benchmark::State& state) {
  const auto record = SessionRecord::from_stored(stored_record(static_cast<std::size_t>(state.range(0))), kOwner);
  for (auto _ : state) benchmark::DoNotOptimize(record->to_stored(kOwner));
}
BENCHMARK(BM_RecordStore)->Arg(0)->Arg(40);

/// A pre-key message whose base key matches no state: every archived
/// state is looked at.
void BM_PromoteMatchingStateMiss40(benchmark::State& state) {
  auto record = SessionRecord::from_stored(stored_record(40), kOwner).value();
  core::Bytes wanted(33, 0x77);
  wanted[0] = 5;
  for (auto _ : state) {
    auto matched = record.promote_matching_state(3, wanted);
    if (!matched || *matched) state.SkipWithError("unexpected match");
  }
}
BENCHMARK(BM_PromoteMatchingStateMiss40);

}  // namespace
