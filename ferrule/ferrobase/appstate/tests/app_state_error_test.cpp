#include "ferrule/ferrobase/appstate/app_state_error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ferrule::ferrobase::appstate {
namespace {

using Kind = AppStateError::Kind;

TEST(AppStateError, TextsAndDebugNamesOfTheUnitVariants) {
  const struct {
    Kind kind;
    const char* text;
    const char* debug;
  } cases[] = {
      {Kind::MissingPreviousSetValueOperation, "missing value MAC of previous SET operation",
       "MissingPreviousSetValueOperation"},
      {Kind::MismatchingLTHash, "mismatching LTHash", "MismatchingLTHash"},
      {Kind::MismatchingContentMAC, "mismatching content MAC", "MismatchingContentMAC"},
      {Kind::MismatchingIndexMAC, "mismatching index MAC", "MismatchingIndexMAC"},
      {Kind::KeyNotFound, "didn't find app state key", "KeyNotFound"},
      {Kind::MissingValueBlob, "missing value blob in record", "MissingValueBlob"},
      {Kind::ValueBlobTooShort, "value blob too short (need at least 48 bytes for IV + MAC)",
       "ValueBlobTooShort"},
      {Kind::DecryptionFailed, "decryption failed", "DecryptionFailed"},
      {Kind::DecodeFailed, "failed to decode protobuf", "DecodeFailed"},
      {Kind::MissingIndexMAC, "missing index MAC in record", "MissingIndexMAC"},
      {Kind::MissingKeyId, "missing key ID in record", "MissingKeyId"},
      {Kind::SnapshotMACMismatch, "snapshot MAC mismatch", "SnapshotMACMismatch"},
      {Kind::SnapshotMACMissing, "snapshot MAC missing", "SnapshotMACMissing"},
      {Kind::PatchSnapshotMACMismatch, "patch snapshot MAC mismatch", "PatchSnapshotMACMismatch"},
      {Kind::PatchMACMismatch, "patch MAC mismatch", "PatchMACMismatch"},
      {Kind::DuplicateIndexInPatch, "duplicate index within a single patch", "DuplicateIndexInPatch"},
  };
  for (const auto& c : cases) {
    const AppStateError error = AppStateError::of(c.kind);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.debug(), c.debug);
  }
  EXPECT_EQ(static_cast<int>(Kind::UnsupportedSyncdOperation), 17);
  EXPECT_EQ(static_cast<int>(Kind::PatchVersionMismatch), 15);
}

TEST(AppStateError, VariantsWithFields) {
  const AppStateError version = AppStateError::patch_version_mismatch(7, 9);
  EXPECT_EQ(version.message(), "patch version mismatch: expected 7, got 9");
  EXPECT_EQ(version.debug(), "PatchVersionMismatch { expected: 7, got: 9 }");
  EXPECT_EQ(AppStateError::patch_version_mismatch(18446744073709551615ULL, 0).message(),
            "patch version mismatch: expected 18446744073709551615, got 0");

  const AppStateError operation = AppStateError::unsupported_syncd_operation(-1);
  EXPECT_EQ(operation.message(), "unsupported syncd operation -1 in patch");
  EXPECT_EQ(operation.debug(), "UnsupportedSyncdOperation(-1)");
  EXPECT_NE(operation, AppStateError::unsupported_syncd_operation(2));
}

TEST(AppStateKeyError, TextsCausesAndDebugForms) {
  const AppStateKeyError missing = AppStateKeyError::key_not_found("AAAAAQ==");
  EXPECT_EQ(missing.message(), "app state key not found: AAAAAQ==");
  EXPECT_EQ(missing.cause(), nullptr);
  EXPECT_EQ(missing.debug(), R"(KeyNotFound("AAAAAQ=="))");

  const AppStateKeyError store = AppStateKeyError::store(store_backend::StoreError::validation("short key"));
  EXPECT_EQ(store.message(), "store error");
  ASSERT_NE(store.cause(), nullptr);
  EXPECT_EQ(store.cause()->to_string(), "data validation failed: short key");
  EXPECT_EQ(store.debug(), R"(Store(Validation("short key")))");

  const AppStateKeyError other = AppStateKeyError::other(
      support::GeneralError::context("reading key", store_backend::StoreError::device_not_found(3)));
  EXPECT_EQ(other.message(), "reading key");
  ASSERT_NE(other.cause(), nullptr);
  EXPECT_EQ(other.cause()->to_string(), "reading key");
  EXPECT_NE(support::find_in_chain<store_backend::StoreError>(other.cause()), nullptr);
}

TEST(AppStateKeyError, StaysFindableWhenPropagatedAsAGeneralError) {
  const auto general = support::GeneralError::from(
      AppStateKeyError::store(store_backend::StoreError::retries_exhausted("get_app_state_sync_key")));
  EXPECT_EQ(general.message(), "store error");
  ASSERT_NE(general.as<AppStateKeyError>(), nullptr);
  const auto* store = general.find<store_backend::StoreError>();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->message(), "database operation 'get_app_state_sync_key' exhausted retries");
  EXPECT_EQ(general.chain_text(),
            "store error: database operation 'get_app_state_sync_key' exhausted retries");
}

}  // namespace
}  // namespace ferrule::ferrobase::appstate
