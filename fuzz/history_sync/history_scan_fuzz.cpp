// Feeds arbitrary bytes to the history-sync readers. The first byte picks:
//   0: the rest is an inflated history-sync message, deflated here and scanned
//   1: the rest is a compressed blob, scanned as it comes
//   2: the rest is one history message for the message reader
//   3: the rest is a compressed snapshot-recovery payload
// Whatever the input, nothing crashes, the inflated total stays under the
// scan's limit, the collected lists stay under their caps, and the pairs
// that come out are conflict-free.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/history_sync/message_summary.h"
#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferrobase/src/history_sync/recovery_payload.h"
#include "ferrule/ferrobase/src/history_sync/scan_blob.h"

namespace hs = ferrule::ferrobase::history_sync;
namespace binary = ferrule::ferrobase::binary;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

binary::Bytes deflate_all(const std::uint8_t* data, std::size_t size) {
  uLongf bound = compressBound(static_cast<uLong>(size));
  binary::Bytes out(bound);
  require(compress2(out.data(), &bound, data, static_cast<uLong>(size), Z_BEST_SPEED) == Z_OK);
  out.resize(bound);
  return out;
}

void scan(binary::Bytes blob) {
  constexpr hs::ScanLimits kLimits{.max_decompressed = 8 * 1024 * 1024, .max_tc_tokens = 64, .max_lid_pn_mappings = 64};
  hs::HistoryMsgSecretSink sink(hs::MsgSecretPolicy::Full, true, 1'800'000'000, {},
                                binary::Jid::parse("1@" + std::string(binary::jid::kUserServer)).value(), std::nullopt,
                                128);
  const auto summary = hs::scan_blob(binary::SharedBytes(std::move(blob)), std::string("1"), sink, kLimits);
  require(sink.size() <= 128);
  if (!summary) return;
  require(summary->decompressed_size <= kLimits.max_decompressed);
  require(summary->tc_tokens.size() <= kLimits.max_tc_tokens);
  require(summary->lid_pn_mappings.size() <= kLimits.max_lid_pn_mappings);
  std::set<std::string> lids;
  std::set<std::string> pns;
  for (const auto& entry : summary->lid_pn_mappings) {
    require(lids.emplace(entry.lid).second);
    require(pns.emplace(entry.pn).second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* rest = data + 1;
  const std::size_t rest_size = size - 1;
  switch (data[0] % 4) {
    case 0: scan(deflate_all(rest, rest_size)); break;
    case 1: scan(binary::Bytes(rest, rest + rest_size)); break;
    case 2: {
      const auto summary = hs::summarize_message({rest, rest_size});
      if (summary.kind != hs::MessageSummary::Kind::Found) break;
      // Everything found is a view into the input.
      const auto inside = [&](const void* start, std::size_t length) {
        const auto* p = static_cast<const std::uint8_t*>(start);
        return length == 0 || (p >= rest && p + length <= rest + rest_size);
      };
      require(inside(summary.info.message_id.data(), summary.info.message_id.size()));
      require(inside(summary.info.message_secret.data(), summary.info.message_secret.size()));
      break;
    }
    default: static_cast<void>(hs::decode_recovery_bytes({rest, rest_size}, true, 8 * 1024 * 1024)); break;
  }
  return 0;
}
