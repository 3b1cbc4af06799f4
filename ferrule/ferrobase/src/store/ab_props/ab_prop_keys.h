// ab_prop_keys.h - the A/B properties that the client reads, one constant
// each, and the list of all of them (what the client registers so that the
// store keeps their values when the service sends them).
#ifndef FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROP_KEYS_H
#define FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROP_KEYS_H

#include <array>

#include "ferrule/ferrobase/src/store/ab_props/ab_prop_key.h"

namespace ferrule::ferrobase::store::ab_props::keys {

using Default = AbPropDefault;

// [SECTION] trusted-contact tokens
inline constexpr AbPropKey kTcTokenDuration{Default::integer(604800), "tctoken_duration", 865};
inline constexpr AbPropKey kTcTokenNumBuckets{Default::integer(4), "tctoken_num_buckets", 909};
inline constexpr AbPropKey kTcTokenDurationSender{Default::integer(604800), "tctoken_duration_sender", 996};
inline constexpr AbPropKey kTcTokenNumBucketsSender{Default::integer(4), "tctoken_num_buckets_sender", 997};
inline constexpr AbPropKey kLidTrustedTokenIssueToLid{Default::flag(false), "lid_trusted_token_issue_to_lid", 14303};

// [SECTION] send path and addressing
inline constexpr AbPropKey kPrivacyTokenOnAllOneOnOne{Default::flag(false),
                                                      "privacy_token_sending_on_all_1_on_1_messages", 10518};
inline constexpr AbPropKey kNctTokenSendEnabled{Default::flag(false), "zu_nct_token_send_enabled", 24941};
inline constexpr AbPropKey kLidOneOnOneMigrationEnabled{Default::flag(false), "lid_one_on_one_migration_enabled", 9435};
inline constexpr AbPropKey kWebE2eBackfillExpireTime{Default::integer(5), "web_e2e_backfill_expire_time", 3234};

// [SECTION] groups, reports and contact queries
inline constexpr AbPropKey kPrivacyTokenOnGroupCreate{Default::flag(false), "privacy_token_sending_on_group_create",
                                                      11261};
inline constexpr AbPropKey kPrivacyTokenOnParticipantAdd{Default::flag(false),
                                                         "privacy_token_sending_on_group_participant_add", 11262};
inline constexpr AbPropKey kPrivacyTokenOnlyCheckLid{Default::flag(false), "privacy_token_only_check_lid", 15491};
inline constexpr AbPropKey kSpamReportWithPrivacyToken{Default::flag(false),
                                                       "enable_spam_report_iq_with_privacy_token", 4991};
inline constexpr AbPropKey kProfilePicPrivacyToken{Default::flag(true), "profile_pic_privacy_token", 9666};
inline constexpr AbPropKey kProfileScrapingTokenInAboutUsync{Default::flag(false),
                                                             "profile_scraping_privacy_token_in_about_usync", 20798};

// [SECTION] calls
inline constexpr AbPropKey kUsernameContactDisplay{Default::flag(true), "username_contact_display", 4746};
inline constexpr AbPropKey kCallingPhoneNumberPrivacy{Default::flag(false), "enable_calling_phone_number_privacy",
                                                      17731};

// [SECTION] retry receipts
inline constexpr AbPropKey kReceiptModeBitmask{Default::flag(false), "receipt_mode_bitmask_enabled", 30084};
inline constexpr AbPropKey kHidFailedDecryptInReceipts{Default::flag(false),
                                                       "web_send_hid_failed_decrypt_in_receipts_enabled", 31113};

// [SECTION] app-state recovery
/// Read as text (no default applies to a text read) and as a flag.
inline constexpr AbPropKey kPeerSnapshotRecovery{Default::flag(false), "enable_peer_snapshot_recovery", 16329};
inline constexpr AbPropKey kSnapshotRecoveryMaxMutations{Default::integer(2000),
                                                         "snapshot_recovery_max_mutations_count_allowed", 18786};

// [SECTION] read by the backend as optional flags (`AbProps::bool_value`)
inline constexpr AbPropKey kPinnedChatsBenefitActive{Default::flag(false), "aura_pinned_chats_benefit_active", 23278};
inline constexpr AbPropKey kAlbumV2SenderEnabled{Default::flag(false), "album_v2_sender_enabled", 8529};

/// Every key above, for registering their codes with the store.
inline constexpr std::array kAll{
    kTcTokenDuration,
    kTcTokenNumBuckets,
    kTcTokenDurationSender,
    kTcTokenNumBucketsSender,
    kLidTrustedTokenIssueToLid,
    kPrivacyTokenOnAllOneOnOne,
    kNctTokenSendEnabled,
    kLidOneOnOneMigrationEnabled,
    kWebE2eBackfillExpireTime,
    kPrivacyTokenOnGroupCreate,
    kPrivacyTokenOnParticipantAdd,
    kPrivacyTokenOnlyCheckLid,
    kSpamReportWithPrivacyToken,
    kProfilePicPrivacyToken,
    kProfileScrapingTokenInAboutUsync,
    kUsernameContactDisplay,
    kCallingPhoneNumberPrivacy,
    kReceiptModeBitmask,
    kHidFailedDecryptInReceipts,
    kPeerSnapshotRecovery,
    kSnapshotRecoveryMaxMutations,
    kPinnedChatsBenefitActive,
    kAlbumV2SenderEnabled,
};

}  // namespace ferrule::ferrobase::store::ab_props::keys

#endif  // FERRULE_FERROBASE_SRC_STORE_AB_PROPS_AB_PROP_KEYS_H
