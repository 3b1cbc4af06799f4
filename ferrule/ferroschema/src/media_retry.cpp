#include "ferrule/ferroschema/src/media_retry.h"

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferroschema/proto/records.pb.h"
#include "ferrule/ferrobase/support/alloc_guard.h"
#include "ferrule/ferroschema/src/detail/decode_failure.h"
#include "ferrule/ferroschema/src/entry_points.h"

namespace ferrule::ferroschema {
namespace {

[[nodiscard]] std::expected<MediaRetryOutcome, std::string> read_unguarded(std::span<const std::uint8_t> body,
                                                                         std::string_view expected_stanza_id) {
  MediaRetryNotification notification;
  ORVO_TRY_VOID_MAP(decode_media_retry_notification(body, notification),
                    detail::decode_failure("protobuf decode failed: "));
  if (notification.has_stanza_id() && notification.stanza_id() != expected_stanza_id) {
    return std::unexpected("stanza ID mismatch: expected " + std::string(expected_stanza_id) + ", got " +
                           notification.stanza_id());
  }
  MediaRetryOutcome out;
  if (!notification.has_result()) return out;
  switch (notification.result()) {
    case MediaRetryNotification::SUCCESS:
      if (!notification.has_direct_path())
        return std::unexpected(std::string("SUCCESS result but no directPath"));
      out.kind = MediaRetryOutcome::Kind::success;
      out.direct_path = notification.direct_path();
      break;
    case MediaRetryNotification::RESULT_2:
      out.kind = MediaRetryOutcome::Kind::result_2;
      break;
    case MediaRetryNotification::RESULT_3:
      out.kind = MediaRetryOutcome::Kind::result_3;
      break;
    case MediaRetryNotification::RESULT_0:
      break;
  }
  return out;
}

}  // namespace

std::expected<MediaRetryOutcome, std::string> read_media_retry_notification(
    std::span<const std::uint8_t> body, std::string_view expected_stanza_id) noexcept {
  return ferrule::ferrobase::support::guard_allocation([&] { return read_unguarded(body, expected_stanza_id); },
                                  [] { return std::string("out of memory"); });
}

}  // namespace ferrule::ferroschema
