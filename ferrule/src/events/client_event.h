// client_event.h - ClientEvent, everything the protocol client reports to
// the application, and the fixed kind bit of each of its 75 variants.
//
// The variants are declared in their fixed ordinal order (the variant index
// is the ordinal); each has a kind bit 0..74 in the 128-bit interest mask of
// the event bus. The table below is the one place that maps the two:
//
//   ordinals 0-7 -> bits 0-7      ordinal 8 -> 59    ordinal 9 -> 58
//   ordinals 10-13 -> bits 8-11   ordinal 14 -> 57   ordinals 15-59 -> bits 12-56
//   ordinals 60-74 -> bits 60-74
//
// Light on purpose (included widely): payloads hold JIDs, texts, numbers and
// shared read-only records that are only declared here.
#ifndef FERRULE_SRC_EVENTS_CLIENT_EVENT_H
#define FERRULE_SRC_EVENTS_CLIENT_EVENT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ferrule/src/events/app_state_events.h"
#include "ferrule/src/events/content_events.h"
#include "ferrule/src/events/link_events.h"

namespace ferrule::events {

using Unraised10 = UnraisedKind<10>;
using Unraised29 = UnraisedKind<29>;
using Unraised57 = UnraisedKind<57>;
using Unraised58 = UnraisedKind<58>;
using Unraised59 = UnraisedKind<59>;

/// One event of the protocol client. The variant index is the event's ordinal.
using ClientEvent = std::variant<
    /*  0 */ Connected,
    /*  1 */ Disconnected,
    /*  2 */ PairSuccess,
    /*  3 */ PairError,
    /*  4 */ LoggedOut,
    /*  5 */ QrCodeIssued,
    /*  6 */ PairingCode,
    /*  7 */ PairCodeRefreshRequired,
    /*  8 */ PairCodeFailed,
    /*  9 */ QrCodesExpired,
    /* 10 */ Unraised10,
    /* 11 */ ClientOutdated,
    /* 12 */ Message,
    /* 13 */ Receipt,
    /* 14 */ AckReceived,
    /* 15 */ UndecryptableMessage,
    /* 16 */ Notification,
    /* 17 */ ChatState,
    /* 18 */ Presence,
    /* 19 */ PictureUpdate,
    /* 20 */ AboutUpdate,
    /* 21 */ ContactNumberChanged,
    /* 22 */ ContactUpdated,
    /* 23 */ BusinessUpdate,
    /* 24 */ GroupUpdate,
    /* 25 */ ContactUpdate,
    /* 26 */ Call,
    /* 27 */ CallEnded,
    /* 28 */ CallHandledElsewhere,
    /* 29 */ Unraised29,
    /* 30 */ SelfPushNameUpdated,
    /* 31 */ PinUpdate,
    /* 32 */ MuteUpdate,
    /* 33 */ ArchiveUpdate,
    /* 34 */ StarUpdate,
    /* 35 */ MarkChatAsReadUpdate,
    /* 36 */ DeleteChatUpdate,
    /* 37 */ ClearChatUpdate,
    /* 38 */ UserStatusMuteUpdate,
    /* 39 */ DeleteMessageForMeUpdate,
    /* 40 */ LabelEditUpdate,
    /* 41 */ LabelAssociationUpdate,
    /* 42 */ HistorySync,
    /* 43 */ OfflineSyncPreview,
    /* 44 */ OfflineSyncCompleted,
    /* 45 */ DirtyNotification,
    /* 46 */ DeviceListUpdate,
    /* 47 */ IdentityChange,
    /* 48 */ ContactSyncRequested,
    /* 49 */ StreamReplaced,
    /* 50 */ ConnectFailure,
    /* 51 */ TemporaryBan,
    /* 52 */ StreamError,
    /* 53 */ DisappearingModeChanged,
    /* 54 */ ChannelLiveCounts,
    /* 55 */ RawStanza,
    /* 56 */ MexUpdate,
    /* 57 */ Unraised57,
    /* 58 */ Unraised58,
    /* 59 */ Unraised59,
    /* 60 */ AppStateSyncIncomplete,
    /* 61 */ ProtocolMessageReceived,
    /* 62 */ FrameSent,
    /* 63 */ MessageLabelAssociationUpdate,
    /* 64 */ QuickReplyUpdate,
    /* 65 */ DisableLinkPreviewsUpdate,
    /* 66 */ ContactRemoved,
    /* 67 */ DecryptFailure,
    /* 68 */ CallLogSync,
    /* 69 */ ClientExpiration,
    /* 70 */ OfflineResumeInterrupted,
    /* 71 */ LockChatUpdate,
    /* 72 */ FavoriteStickerUpdate,
    /* 73 */ RemoveRecentStickerUpdate,
    /* 74 */ FavoritesUpdate>;

/// The number of event kinds (ordinals 0..74).
inline constexpr std::size_t kClientEventKindCount = 75;
static_assert(std::variant_size_v<ClientEvent> == kClientEventKindCount);

/// The kind bit of each ordinal.
inline constexpr std::array<std::uint8_t, kClientEventKindCount> kKindBitByOrdinal = {
    0, 1, 2, 3, 4, 5, 6, 7, 59, 58, 8, 9, 10, 11, 57,
    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
    27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
    42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74,
};

/// The ordinal of variant `T` of ClientEvent.
template <typename T>
inline constexpr std::size_t kOrdinalOf = [] {
  constexpr std::array<bool, kClientEventKindCount> matches = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, kClientEventKindCount>{std::is_same_v<T, std::variant_alternative_t<I, ClientEvent>>...};
  }(std::make_index_sequence<kClientEventKindCount>{});
  for (std::size_t i = 0; i < kClientEventKindCount; ++i) {
    if (matches[i]) return i;
  }
  return kClientEventKindCount;
}();

/// The kind bit of variant `T`.
template <typename T>
inline constexpr std::uint8_t kKindBitOf = kKindBitByOrdinal[kOrdinalOf<T>];

/// Kind bits by variant name, for raisers that test EventBus::wants first.
inline constexpr std::uint8_t kConnectedBit = 0;
inline constexpr std::uint8_t kDisconnectedBit = 1;
inline constexpr std::uint8_t kPairSuccessBit = 2;
inline constexpr std::uint8_t kPairErrorBit = 3;
inline constexpr std::uint8_t kLoggedOutBit = 4;
inline constexpr std::uint8_t kQrCodeIssuedBit = 5;
inline constexpr std::uint8_t kPairingCodeBit = 6;
inline constexpr std::uint8_t kPairCodeRefreshRequiredBit = 7;
inline constexpr std::uint8_t kPairCodeFailedBit = 59;
inline constexpr std::uint8_t kQrCodesExpiredBit = 58;
inline constexpr std::uint8_t kUnraised10Bit = 8;
inline constexpr std::uint8_t kClientOutdatedBit = 9;
inline constexpr std::uint8_t kMessageBit = 10;
inline constexpr std::uint8_t kReceiptBit = 11;
inline constexpr std::uint8_t kAckReceivedBit = 57;
inline constexpr std::uint8_t kUndecryptableMessageBit = 12;
inline constexpr std::uint8_t kNotificationBit = 13;
inline constexpr std::uint8_t kChatStateBit = 14;
inline constexpr std::uint8_t kPresenceBit = 15;
inline constexpr std::uint8_t kPictureUpdateBit = 16;
inline constexpr std::uint8_t kAboutUpdateBit = 17;
inline constexpr std::uint8_t kContactNumberChangedBit = 18;
inline constexpr std::uint8_t kContactUpdatedBit = 19;
inline constexpr std::uint8_t kBusinessUpdateBit = 20;
inline constexpr std::uint8_t kGroupUpdateBit = 21;
inline constexpr std::uint8_t kContactUpdateBit = 22;
inline constexpr std::uint8_t kCallBit = 23;
inline constexpr std::uint8_t kCallEndedBit = 24;
inline constexpr std::uint8_t kCallHandledElsewhereBit = 25;
inline constexpr std::uint8_t kUnraised29Bit = 26;
inline constexpr std::uint8_t kSelfPushNameUpdatedBit = 27;
inline constexpr std::uint8_t kPinUpdateBit = 28;
inline constexpr std::uint8_t kMuteUpdateBit = 29;
inline constexpr std::uint8_t kArchiveUpdateBit = 30;
inline constexpr std::uint8_t kStarUpdateBit = 31;
inline constexpr std::uint8_t kMarkChatAsReadUpdateBit = 32;
inline constexpr std::uint8_t kDeleteChatUpdateBit = 33;
inline constexpr std::uint8_t kClearChatUpdateBit = 34;
inline constexpr std::uint8_t kUserStatusMuteUpdateBit = 35;
inline constexpr std::uint8_t kDeleteMessageForMeUpdateBit = 36;
inline constexpr std::uint8_t kLabelEditUpdateBit = 37;
inline constexpr std::uint8_t kLabelAssociationUpdateBit = 38;
inline constexpr std::uint8_t kHistorySyncBit = 39;
inline constexpr std::uint8_t kOfflineSyncPreviewBit = 40;
inline constexpr std::uint8_t kOfflineSyncCompletedBit = 41;
inline constexpr std::uint8_t kDirtyNotificationBit = 42;
inline constexpr std::uint8_t kDeviceListUpdateBit = 43;
inline constexpr std::uint8_t kIdentityChangeBit = 44;
inline constexpr std::uint8_t kContactSyncRequestedBit = 45;
inline constexpr std::uint8_t kStreamReplacedBit = 46;
inline constexpr std::uint8_t kConnectFailureBit = 47;
inline constexpr std::uint8_t kTemporaryBanBit = 48;
inline constexpr std::uint8_t kStreamErrorBit = 49;
inline constexpr std::uint8_t kDisappearingModeChangedBit = 50;
inline constexpr std::uint8_t kChannelLiveCountsBit = 51;
inline constexpr std::uint8_t kRawStanzaBit = 52;
inline constexpr std::uint8_t kMexUpdateBit = 53;
inline constexpr std::uint8_t kUnraised57Bit = 54;
inline constexpr std::uint8_t kUnraised58Bit = 55;
inline constexpr std::uint8_t kUnraised59Bit = 56;
inline constexpr std::uint8_t kAppStateSyncIncompleteBit = 60;
inline constexpr std::uint8_t kProtocolMessageReceivedBit = 61;
inline constexpr std::uint8_t kFrameSentBit = 62;
inline constexpr std::uint8_t kMessageLabelAssociationUpdateBit = 63;
inline constexpr std::uint8_t kQuickReplyUpdateBit = 64;
inline constexpr std::uint8_t kDisableLinkPreviewsUpdateBit = 65;
inline constexpr std::uint8_t kContactRemovedBit = 66;
inline constexpr std::uint8_t kDecryptFailureBit = 67;
inline constexpr std::uint8_t kCallLogSyncBit = 68;
inline constexpr std::uint8_t kClientExpirationBit = 69;
inline constexpr std::uint8_t kOfflineResumeInterruptedBit = 70;
inline constexpr std::uint8_t kLockChatUpdateBit = 71;
inline constexpr std::uint8_t kFavoriteStickerUpdateBit = 72;
inline constexpr std::uint8_t kRemoveRecentStickerUpdateBit = 73;
inline constexpr std::uint8_t kFavoritesUpdateBit = 74;

/// The kind bit of `event`'s variant, by the fixed table.
[[nodiscard]] constexpr std::uint8_t kind_index(const ClientEvent& event) noexcept {
  return kKindBitByOrdinal[event.index()];
}

/// The variant name of an ordinal ("Connected", "QrCodeIssued", ...);
/// "Unraised10" and the like for kinds the client never raises, "?" past 74.
[[nodiscard]] std::string_view kind_name(std::size_t ordinal) noexcept;
/// The variant name of `event`.
[[nodiscard]] inline std::string_view kind_name(const ClientEvent& event) noexcept { return kind_name(event.index()); }

}  // namespace ferrule::events

#endif  // FERRULE_SRC_EVENTS_CLIENT_EVENT_H
