#include "ferrule/src/voip/call_error.h"

#include <gtest/gtest.h>

namespace ferrule::voip {
namespace {

using Kind = CallError::Kind;

TEST(CallError, FixedTexts) {
  const struct {
    Kind kind;
    const char* text;
  } cases[] = {
      {Kind::EmptyCallId, "call_id cannot be empty"},
      {Kind::NotIncomingOffer, "not an incoming call offer"},
      {Kind::AudioNotConfigured, "accept() requires audio(...) or encoded_audio(...) before start()"},
      {Kind::VideoNotOffered, "incoming offer did not advertise video; use start_video() after answering"},
      {Kind::EndedDuringAnswer, "call ended during answer setup"},
      {Kind::StaleVideoUpgrade, "video upgrade request is no longer current"},
      {Kind::NoResolvableDevices, "peer has no resolvable devices"},
      {Kind::MissingDeviceIdentity, "offer pkmsg requires <device-identity> (account is None)"},
      {Kind::ServiceTimeout, "call service request timed out"},
  };
  for (const auto& c : cases) {
    const CallError error = CallError::of(c.kind);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.cause(), nullptr);
  }
  EXPECT_EQ(CallError::of(Kind::ServiceTimeout).debug(), "ServiceTimeout");
  EXPECT_EQ(static_cast<int>(Kind::ServiceTimeout), 16);
}

TEST(CallError, TextVariantsPutTheTextAfterTheirPrefix) {
  const struct {
    Kind kind;
    const char* text;
    const char* debug;
  } cases[] = {
      {Kind::CallKeyDecrypt, "callKey decrypt failed: bad mac", R"(CallKeyDecrypt("bad mac"))"},
      {Kind::SetupFailed, "call setup failed: bad mac", R"(SetupFailed("bad mac"))"},
      {Kind::RelayConnect, "relay connect failed: bad mac", R"(RelayConnect("bad mac"))"},
      {Kind::MediaOffer, "media offer error: bad mac", R"(MediaOffer("bad mac"))"},
      {Kind::ServiceResponse, "call service response failed: bad mac", R"(ServiceResponse("bad mac"))"},
  };
  for (const auto& c : cases) {
    const CallError error = CallError::with_text(c.kind, "bad mac");
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.debug(), c.debug);
  }
}

TEST(CallError, AudioRateAndCodecMismatch) {
  const auto rate = CallError::unsupported_audio_rate(24000);
  EXPECT_EQ(rate.message(), "incoming offer does not advertise the selected audio rate 24000");
  EXPECT_EQ(rate.debug(), "UnsupportedAudioRate(24000)");

  const auto mismatch = CallError::encoded_audio_mismatch(CallAudioCodec::Opus, CallAudioCodec::Mlow);
  EXPECT_EQ(mismatch.message(), "encoded audio is fixed at Opus but the peer's capability selects Mlow");
  EXPECT_EQ(mismatch.debug(), "EncodedAudioMismatch { fixed: Opus, selected: Mlow }");
  EXPECT_EQ(debug_name(static_cast<CallAudioCodec>(0)), "Mlow");
  EXPECT_EQ(debug_name(static_cast<CallAudioCodec>(1)), "Opus");
}

TEST(CallError, ClientShowsTheClientErrorAlone) {
  const auto error = CallError::client(request::ClientError::not_connected());
  EXPECT_EQ(error.message(), "client is not connected");
  ASSERT_NE(error.client_error(), nullptr);
  EXPECT_EQ(error.client_error()->kind(), request::ClientError::Kind::NotConnected);
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.debug(), "Client(" + request::ClientError::not_connected().debug_string() + ")");
}

}  // namespace
}  // namespace ferrule::voip
