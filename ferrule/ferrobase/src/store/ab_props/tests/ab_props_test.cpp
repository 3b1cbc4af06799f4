#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/store/ab_props/ab_prop_keys.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::store::ab_props {
namespace {

using testkit::support::run_task;

constexpr AbPropKey kIntKey{AbPropDefault::integer(42), "test_int", 7001};
constexpr AbPropKey kFlagKey{AbPropDefault::flag(true), "test_flag", 7002};

/// A store whose registry knows every key the client reads and the two
/// test keys.
class AbPropsTest : public ::testing::Test {
 protected:
  AbPropsTest() {
    std::vector<std::uint32_t> codes{kIntKey.code, kFlagKey.code};
    for (const auto& key : keys::kAll) codes.push_back(key.code);
    run_task(io_, props_.register_codes(std::move(codes)));
  }

  /// Stores the given properties as a full answer of generation 0.
  void store(std::vector<AbProp> properties) {
    const auto applied = run_task(io_, props_.apply_answer(0, std::move(properties), AnswerKind::Full));
    ASSERT_TRUE(applied.has_value());
  }

  asio::io_context io_;
  AbProps props_;
};

// [SECTION] reads

TEST_F(AbPropsTest, BoolValueIsNoneForAnAbsentPropertyNotFalse) {
  EXPECT_EQ(run_task(io_, props_.bool_value(keys::kAlbumV2SenderEnabled)), std::nullopt);
  store({{keys::kAlbumV2SenderEnabled.code, "0"}});
  EXPECT_EQ(run_task(io_, props_.bool_value(keys::kAlbumV2SenderEnabled)), std::optional<bool>(false));
  store({{keys::kAlbumV2SenderEnabled.code, "Enabled"}});
  EXPECT_EQ(run_task(io_, props_.bool_value(keys::kAlbumV2SenderEnabled)), std::optional<bool>(true));
}

TEST_F(AbPropsTest, GetBoolFallsBackToTheDefaultOnlyWhileAbsent) {
  EXPECT_TRUE(run_task(io_, props_.get_bool(keys::kProfilePicPrivacyToken)));
  store({{9666, "0"}});
  EXPECT_FALSE(run_task(io_, props_.get_bool(keys::kProfilePicPrivacyToken)));
  // Unreadable text is false, not the default.
  store({{9666, "yes"}});
  EXPECT_FALSE(run_task(io_, props_.get_bool(keys::kProfilePicPrivacyToken)));
}

TEST_F(AbPropsTest, ReadsOfTheOtherKindFallBackToFalseAndZero) {
  EXPECT_FALSE(run_task(io_, props_.get_bool(kIntKey)));
  EXPECT_EQ(run_task(io_, props_.get_value(kFlagKey)), 0);
}

TEST_F(AbPropsTest, GetValueFallsBackForAbsentAndUnreadableValues) {
  for (const std::string text : {"7d", "+", "12345678901234567890", " 1", ""}) {
    store({{keys::kTcTokenDuration.code, text}});
    EXPECT_EQ(run_task(io_, props_.get_value(keys::kTcTokenDuration)), 604800) << '"' << text << '"';
  }
  store({});
  EXPECT_EQ(run_task(io_, props_.get_value(keys::kTcTokenDuration)), 604800);
  store({{keys::kTcTokenDuration.code, "-5"}});
  EXPECT_EQ(run_task(io_, props_.get_value(keys::kTcTokenDuration)), -5);
}

TEST_F(AbPropsTest, GetTextCopiesTheStoredTextAndAppliesNoDefault) {
  EXPECT_EQ(run_task(io_, props_.get_text(keys::kPeerSnapshotRecovery)), std::nullopt);
  EXPECT_EQ(run_task(io_, props_.get_text(kIntKey)), std::nullopt);
  store({{keys::kPeerSnapshotRecovery.code, " raw text "}});
  EXPECT_EQ(run_task(io_, props_.get_text(keys::kPeerSnapshotRecovery)), std::optional<std::string>(" raw text "));
}

TEST_F(AbPropsTest, AReaderWaitsWhileAWriterHoldsTheLock) {
  auto writer = run_task(io_, props_.lock_for_write());
  std::optional<bool> read;
  asio::co_spawn(io_, props_.get_bool(keys::kProfilePicPrivacyToken), [&read](std::exception_ptr error, bool value) {
    support::on_stray_exception("ab props reader", error);
    read = value;
  });
  io_.restart();
  io_.poll();
  EXPECT_FALSE(read.has_value());
  EXPECT_EQ(props_.waiting_on_state(), 1U);

  // What the writer stores before letting go is what the reader sees.
  writer.set(keys::kProfilePicPrivacyToken.code, "0");
  { auto released = std::move(writer); }
  io_.restart();
  io_.poll();
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(*read);
}

// [SECTION] answers

TEST_F(AbPropsTest, AFullAnswerKeepsExactlyTheRegisteredReceivedCodes) {
  store({{kIntKey.code, "1"}, {kFlagKey.code, "0"}});
  const auto applied = run_task(io_, props_.apply_answer(0, {{kIntKey.code, "9"}, {99999, "1"}}, AnswerKind::Full));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, (PropertyMap{{kIntKey.code, "9"}}));
  EXPECT_EQ(run_task(io_, props_.snapshot()), *applied);
  EXPECT_TRUE(run_task(io_, props_.get_bool(kFlagKey)));  // removed: back to its default
}

TEST_F(AbPropsTest, ADeltaAnswerReplacesWhatItCarriesAndKeepsTheRest) {
  store({{kIntKey.code, "1"}, {kFlagKey.code, "0"}});
  const auto applied =
      run_task(io_, props_.apply_answer(0, {{kIntKey.code, "2"}, {99999, "1"}}, AnswerKind::Delta));
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(*applied, (PropertyMap{{kIntKey.code, "2"}, {kFlagKey.code, "0"}}));
}

TEST_F(AbPropsTest, AnEmptyRegistryStoresNothing) {
  AbProps fresh;
  const auto applied = run_task(io_, fresh.apply_answer(0, {{kIntKey.code, "2"}}, AnswerKind::Full));
  ASSERT_TRUE(applied.has_value());
  EXPECT_TRUE(applied->empty());
}

TEST_F(AbPropsTest, OnlyAFullAnswerMarksTheFullSnapshot) {
  EXPECT_FALSE(props_.has_full_snapshot());
  ASSERT_TRUE(run_task(io_, props_.apply_answer(0, {{kIntKey.code, "2"}}, AnswerKind::Delta)).has_value());
  EXPECT_FALSE(props_.has_full_snapshot());
  auto delta_state = run_task(io_, props_.lock_for_write());
  EXPECT_TRUE(delta_state.state().any_received);
  EXPECT_FALSE(delta_state.state().full_received);
  { auto released = std::move(delta_state); }

  store({});
  EXPECT_TRUE(props_.has_full_snapshot());
  auto writer = run_task(io_, props_.lock_for_write());
  EXPECT_TRUE(writer.state().full_received);
}

TEST_F(AbPropsTest, AnAnswerOfAnOlderGenerationChangesNothing) {
  store({{kIntKey.code, "1"}});
  run_task(io_, props_.begin_generation(3));
  const auto stale = run_task(io_, props_.apply_answer(2, {{kIntKey.code, "5"}}, AnswerKind::Full));
  EXPECT_FALSE(stale.has_value());
  EXPECT_EQ(run_task(io_, props_.get_value(kIntKey)), 1);
  {
    auto writer = run_task(io_, props_.lock_for_write());
    EXPECT_FALSE(writer.state().any_received);  // a new generation has received nothing yet
  }
  const auto current = run_task(io_, props_.apply_answer(3, {{kIntKey.code, "5"}}, AnswerKind::Delta));
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(run_task(io_, props_.get_value(kIntKey)), 5);
}

// [SECTION] the keys

TEST(AbPropKeys, CodesAndNamesAreUnique) {
  std::set<std::uint32_t> codes;
  std::set<std::string_view> names;
  for (const auto& key : keys::kAll) {
    EXPECT_TRUE(codes.insert(key.code).second) << key.name;
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
  }
}

TEST(AbPropKeys, DefaultsFollowTheirKind) {
  EXPECT_EQ(keys::kTcTokenDuration.fallback.as_integer(), 604800);
  EXPECT_FALSE(keys::kTcTokenDuration.fallback.as_flag());
  EXPECT_TRUE(keys::kProfilePicPrivacyToken.fallback.as_flag());
  EXPECT_EQ(keys::kProfilePicPrivacyToken.fallback.as_integer(), 0);
  EXPECT_TRUE(keys::kUsernameContactDisplay.fallback.as_flag());
  EXPECT_FALSE(keys::kLidOneOnOneMigrationEnabled.fallback.as_flag());
}

}  // namespace
}  // namespace ferrule::ferrobase::store::ab_props
