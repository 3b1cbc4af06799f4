// Decode of a history-sync payload (the bulk of an initial sync: stored message
// records) and encode of an app-state patch, against the generated code's own
// parse and serialize on the same bytes in the same run.
//
//   build/bench/schema/bench_schema --benchmark_filter='HistorySync|SyncdPatch'
#include <benchmark/benchmark.h>

#include <string>

#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"

namespace {

// 500 stored messages: texts with a quoted reply, keys, timestamps and status.
std::string history_sync_payload() {
  ferrule::ferroschema::HistorySync sync;
  sync.set_sync_type(ferrule::ferroschema::HistorySync::SYNC_TYPE_0);
  for (int i = 0; i < 500; ++i) {
    auto* info = sync.add_messages();
    info->mutable_key()->set_remote_jid("15551234567@u.zaravuzu.net");
    info->mutable_key()->set_id("3EB0C431C26A1D4BA2A1F2" + std::to_string(i));
    info->mutable_key()->set_from_me(i % 2 == 0);
    info->set_message_timestamp(1'700'000'000 + i);
    info->set_status(ferrule::ferroschema::WebMessageInfo::READ);
    auto* text = info->mutable_message()->mutable_extended_text_message();
    text->set_text("See you at the station at 7, I'll bring the tickets and the snacks for the trip.");
    text->mutable_context_info()->set_stanza_id("3EB0C431C26A1D4BA2A1F1");
    text->mutable_context_info()->mutable_quoted_message()->set_conversation("Who brings the tickets?");
    info->set_message_secret(std::string(32, '\x5A'));
  }
  return sync.SerializePartialAsString();
}

ferrule::ferroschema::Bytes view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_HistorySyncCheckedDecode(benchmark::State& state) {
  const std::string bytes = history_sync_payload();
  ferrule::ferroschema::HistorySync out;
  for (auto _ : state) {
    auto r = ferrule::ferroschema::decode_history_sync(view(bytes), out);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HistorySyncCheckedDecode);

void BM_HistorySyncGeneratedParse(benchmark::State& state) {
  const std::string bytes = history_sync_payload();
  ferrule::ferroschema::HistorySync out;
  for (auto _ : state) benchmark::DoNotOptimize(out.ParseFromString(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_HistorySyncGeneratedParse);

ferrule::ferroschema::SyncdPatch typical_patch() {
  ferrule::ferroschema::SyncdPatch patch;
  patch.mutable_version()->set_version(42);
  for (int i = 0; i < 4; ++i) {
    auto* m = patch.add_mutations();
    m->set_operation(0);
    m->mutable_record()->mutable_index()->set_blob(std::string(32, 'i'));
    m->mutable_record()->mutable_value()->set_blob(std::string(112, 'v'));
    m->mutable_record()->mutable_key_id()->set_id(std::string(6, 'k'));
  }
  patch.set_snapshot_mac(std::string(32, 's'));
  patch.set_patch_mac(std::string(32, 'p'));
  patch.mutable_key_id()->set_id(std::string(6, 'k'));
  return patch;
}

void BM_SyncdPatchEncode(benchmark::State& state) {
  const auto patch = typical_patch();
  for (auto _ : state) benchmark::DoNotOptimize(ferrule::ferroschema::encode_syncd_patch(patch));
}
BENCHMARK(BM_SyncdPatchEncode);

void BM_SyncdPatchGeneratedSerialize(benchmark::State& state) {
  const auto patch = typical_patch();
  for (auto _ : state) benchmark::DoNotOptimize(patch.SerializeAsString());
}
BENCHMARK(BM_SyncdPatchGeneratedSerialize);

}  // namespace
