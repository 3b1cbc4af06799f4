// Checked decode and ordered encode of Message against the generated code's own
// parse and serialize, on the same bytes in the same run.
//
//   build/bench/schema/bench_schema --benchmark_filter='protobuf|checked|check_only|ordered'
//
// Goals: the checked decode costs less than twice the generated parse; the
// ordered encode measures every nested length once, so on values the
// generated code already writes in order it costs about what the generated
// serializer does (compare ordered_encode_append with protobuf_serialize,
// both into a reused buffer; ordered_encode adds the new string that
// encode_message returns). The reordered case is written by the walk.
#include <benchmark/benchmark.h>

#include <string>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/ferroschema/src/wire_encode.h"

namespace {

using ferrule::ferroschema::Message;

std::string filled(std::size_t size, char c) { return std::string(size, c); }

// A reply in a group: text, a quote of a short text, two mentions, the per-message secret.
Message typical_text_message() {
  Message m;
  auto* text = m.mutable_extended_text_message();
  text->set_text("See you at the station at 7, I'll bring the tickets and the snacks for the trip. @15551234567");
  auto* context = text->mutable_context_info();
  context->set_stanza_id("3EB0C431C26A1D4BA2A1F2");
  context->set_participant("15551234567@u.zaravuzu.net");
  context->mutable_quoted_message()->set_conversation("Who brings the tickets?");
  context->add_mentioned_jid("15551234567@u.zaravuzu.net");
  context->add_mentioned_jid("15557654321@u.zaravuzu.net");
  context->set_expiration(604800);
  auto* info = m.mutable_message_context_info();
  info->mutable_device_list_metadata();
  info->set_device_list_metadata_version(2);
  info->set_message_secret(filled(32, '\x5A'));
  return m;
}

// A photo with its 24 KB thumbnail, hashes, keys and scan sidecars.
Message large_media_message() {
  Message m;
  auto* image = m.mutable_image_message();
  image->set_url("https://media.zaravuzu.net/v/t62.7118-24/12345678_123456789012345_1234567890123456789_n.enc");
  image->set_mimetype("image/jpeg");
  image->set_caption("The view from the top, finally made it after four hours");
  image->set_file_sha256(filled(32, '\x01'));
  image->set_file_length(2'483'211);
  image->set_height(3024);
  image->set_width(4032);
  image->set_media_key(filled(32, '\x02'));
  image->set_file_enc_sha256(filled(32, '\x03'));
  image->set_direct_path("/v/t62.7118-24/12345678_123456789012345_1234567890123456789_n.enc?ccb=11-4");
  image->set_media_key_timestamp(1'700'000'000);
  image->set_jpeg_thumbnail(filled(24 * 1024, '\x7F'));
  image->set_first_scan_sidecar(filled(10, '\x04'));
  image->set_first_scan_length(8842);
  image->set_scans_sidecar(filled(160, '\x05'));
  for (int i = 0; i < 5; ++i) image->add_scan_lengths(8842 + i * 1000);
  image->set_mid_quality_file_sha256(filled(32, '\x06'));
  image->set_mid_quality_file_enc_sha256(filled(32, '\x07'));
  image->mutable_context_info()->set_expiration(604800);
  m.mutable_message_context_info()->set_message_secret(filled(32, '\x08'));
  return m;
}

// A reply quoting an interactive message whose carousel cards the generated
// code writes out of the protocol's order: the ordered encoder walks it.
Message reordered_message() {
  Message m;
  m.mutable_extended_text_message()->set_text("Which one do you like?");
  auto* quoted = m.mutable_extended_text_message()->mutable_context_info()->mutable_quoted_message();
  auto* carousel = quoted->mutable_interactive_message()->mutable_carousel_message();
  for (int i = 0; i < 6; ++i) {
    auto* card = carousel->add_cards();
    card->mutable_header()->set_title("Card " + std::to_string(i));
    card->mutable_header()->set_jpeg_thumbnail(filled(64, '\x11'));  // a oneof member after field 5
    card->mutable_header()->set_has_media_attachment(true);
    card->mutable_body()->set_text("A short description of the offer on this card");
  }
  m.mutable_message_context_info()->set_message_secret(filled(32, '\x09'));
  return m;
}

const std::string& bytes_of(const Message& m) {
  static thread_local std::string out;
  out = ferrule::ferroschema::encode_message(m);
  return out;
}

void protobuf_parse(benchmark::State& state, const Message& source) {
  const std::string bytes = bytes_of(source);
  Message m;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.ParseFromString(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void checked_decode(benchmark::State& state, const Message& source) {
  const std::string bytes = bytes_of(source);
  const std::span span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  Message m;
  for (auto _ : state) {
    auto result = ferrule::ferroschema::decode_message(span, m);
    benchmark::DoNotOptimize(result);
    if (!result) state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void check_only(benchmark::State& state, const Message& source) {
  const std::string bytes = bytes_of(source);
  const std::span span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  Message m;
  for (auto _ : state) {
    auto result = ferrule::ferroschema::check_wire(span, m);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void protobuf_serialize(benchmark::State& state, const Message& source) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(source.SerializeToString(&out));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void ordered_encode_append(benchmark::State& state, const Message& source) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    ferrule::ferroschema::encode_ordered_append(source, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void ordered_encode(benchmark::State& state, const Message& source) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = ferrule::ferroschema::encode_message(source);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

const Message kText = typical_text_message();
const Message kMedia = large_media_message();
const Message kReordered = reordered_message();

BENCHMARK_CAPTURE(protobuf_parse, text, kText);
BENCHMARK_CAPTURE(checked_decode, text, kText);
BENCHMARK_CAPTURE(check_only, text, kText);
BENCHMARK_CAPTURE(protobuf_parse, media, kMedia);
BENCHMARK_CAPTURE(checked_decode, media, kMedia);
BENCHMARK_CAPTURE(check_only, media, kMedia);
BENCHMARK_CAPTURE(protobuf_parse, reordered, kReordered);
BENCHMARK_CAPTURE(checked_decode, reordered, kReordered);
BENCHMARK_CAPTURE(protobuf_serialize, text, kText);
BENCHMARK_CAPTURE(ordered_encode_append, text, kText);
BENCHMARK_CAPTURE(ordered_encode, text, kText);
BENCHMARK_CAPTURE(protobuf_serialize, media, kMedia);
BENCHMARK_CAPTURE(ordered_encode_append, media, kMedia);
BENCHMARK_CAPTURE(ordered_encode, media, kMedia);
BENCHMARK_CAPTURE(protobuf_serialize, reordered, kReordered);
BENCHMARK_CAPTURE(ordered_encode_append, reordered, kReordered);
BENCHMARK_CAPTURE(ordered_encode, reordered, kReordered);

}  // namespace
