// Tests of the request layer's errors: texts, debug forms, causes, and the
// cause-chain search for the server's code.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/node_debug.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/request/connect_error.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/request/stanza_response_error.h"

namespace ferrule::request {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::socket::EncryptSendErrorKind;
namespace support = ferrule::ferrobase::support;

ServerErrorCode rate_limit() { return {429, "rate-overlimit", std::nullopt, 60}; }

std::shared_ptr<const Node> error_answer() {
  return std::make_shared<const Node>(NodeBuilder("iq").attr("type", "error").attr("id", "1.2-3").build());
}

/// The code of the first server error in the chain that starts at `error`,
/// the way callers look for it.
std::optional<std::uint16_t> server_code_in_chain(const support::ErrorObject* error) {
  for (int depth = 0; error != nullptr && depth < support::kMaxChainDepth; ++depth, error = error->source()) {
    if (const auto* code = support::error_as<ServerErrorCode>(error)) return code->code;
    if (const auto* reply = support::error_as<IqResponseError>(error); reply && reply->server_error())
      return reply->server_error()->code;
    if (const auto* iq = support::error_as<IqError>(error); iq && iq->server_error()) return iq->server_error()->code;
  }
  return std::nullopt;
}

TEST(IqErrorText, EveryVariantHasItsFixedText) {
  const Node stream_end = NodeBuilder("xmlstreamend").build();
  const struct {
    IqError error;
    std::string text;
    std::string debug;
  } cases[] = {
      {IqError::timeout(), "IQ request timed out", "Timeout"},
      {IqError::not_connected(), "client is not connected", "NotConnected"},
      {IqError::encrypt_send(EncryptSendError::poisoned()), "encrypted send pipeline failed", ""},
      {IqError::client_state(ClientError::not_logged_in()), "client state prevented send", "ClientState(NotLoggedIn)"},
      {IqError::disconnected(stream_end),
       "received disconnect node during IQ wait: " + ferrule::ferrobase::binary::debug_string(stream_end),
       "Disconnected(" + ferrule::ferrobase::binary::debug_string(stream_end) + ")"},
      {IqError::server_error(rate_limit(), error_answer()), "received a server error response: code=429, text='rate-overlimit'",
       "ServerError { code: 429, text: \"rate-overlimit\", error_type: None, backoff: Some(60), response: <iq> }"},
      {IqError::unexpected_response_type(std::nullopt), "received unexpected IQ response type: None",
       "UnexpectedResponseType { got: None }"},
      {IqError::unexpected_response_type("get"), "received unexpected IQ response type: Some(\"get\")",
       "UnexpectedResponseType { got: Some(\"get\") }"},
      {IqError::internal_channel_closed(), "internal channel closed unexpectedly", "InternalChannelClosed"},
      {IqError::unclassified(IqResponseError::timeout()), "unclassified IQ error: IQ request timed out",
       "Unclassified(Timeout)"},
      {IqError::duplicate_request_id("12.7-4"), "IQ request ID is already in flight: 12.7-4",
       "DuplicateRequestId(\"12.7-4\")"},
      {IqError::encode_error(GeneralError::msg("too big")), "failed to encode IQ request", ""},
      {IqError::parse_error(GeneralError::msg("Set picture response missing 'id' attribute")),
       "failed to parse IQ response", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text) << kind_name(c.error.kind());
    if (!c.debug.empty()) {
      EXPECT_EQ(c.error.debug_string(), c.debug) << kind_name(c.error.kind());
    }
  }
}

TEST(IqErrorText, WrappedErrorsAreCausesNotText) {
  const auto parse = IqError::parse_error(GeneralError::msg("Set picture response missing 'id' attribute"));
  ASSERT_NE(parse.cause(), nullptr);
  EXPECT_EQ(parse.cause()->to_string(), "Set picture response missing 'id' attribute");

  const auto poisoned = IqError::encrypt_send(EncryptSendError::poisoned());
  ASSERT_NE(poisoned.encrypt_send_error(), nullptr);
  EXPECT_EQ(poisoned.encrypt_send_error()->kind(), EncryptSendErrorKind::Poisoned);
  EXPECT_EQ(poisoned.cause()->to_string(), "sender poisoned by an earlier transport failure");

  const auto state = IqError::client_state(ClientError::not_logged_in());
  ASSERT_NE(state.client_error(), nullptr);
  EXPECT_EQ(state.client_error()->kind(), ClientError::Kind::NotLoggedIn);
  EXPECT_EQ(state.cause()->to_string(), "client is not logged in");

  EXPECT_EQ(IqError::timeout().cause(), nullptr);
  EXPECT_EQ(IqError::server_error(rate_limit(), error_answer()).cause(), nullptr);
}

TEST(IqErrorText, ReplyErrorsBecomeTheVariantOfTheSameName) {
  const auto answer = error_answer();
  const auto server = IqError::from_response_error(IqResponseError::server_error(rate_limit()), answer);
  ASSERT_EQ(server.kind(), IqError::Kind::ServerError);
  EXPECT_EQ(*server.server_error(), rate_limit());
  EXPECT_EQ(*server.response(), answer) << "the answer node is shared, not copied";
  EXPECT_EQ(IqError::from_response_error(IqResponseError::timeout(), nullptr).kind(), IqError::Kind::Timeout);
  EXPECT_EQ(IqError::from_response_error(IqResponseError::not_connected(), nullptr).kind(), IqError::Kind::NotConnected);
  EXPECT_EQ(IqError::from_response_error(IqResponseError::internal_channel_closed(), nullptr).kind(),
            IqError::Kind::InternalChannelClosed);
  const auto got = IqError::from_response_error(IqResponseError::unexpected_response_type("set"), nullptr);
  EXPECT_EQ(*got.got(), std::optional<std::string>("set"));
}

TEST(ServerErrorCodeText, TextAndDebugForm) {
  EXPECT_EQ(rate_limit().message(), "server error: code=429, text='rate-overlimit'");
  EXPECT_EQ(rate_limit().debug_string(),
            "ServerErrorCode { code: 429, text: \"rate-overlimit\", error_type: None, backoff: Some(60) }");
  EXPECT_EQ(IqResponseError::server_error(rate_limit()).message(),
            "received a server error response: code=429, text='rate-overlimit'");
  EXPECT_EQ(IqResponseError::server_error({0, "Malformed error response", std::nullopt, std::nullopt}).message(),
            "received a server error response: code=0, text='Malformed error response'");
}

TEST(ServerErrorCodeText, ChainSearchFindsAllThreeFormsAndSkipsOtherIqErrors) {
  const auto plain = GeneralError::context("fetching pre-keys", rate_limit());
  EXPECT_EQ(server_code_in_chain(&plain.head()), 429);
  const auto reply = GeneralError::from(IqResponseError::server_error({503, "down", std::nullopt, std::nullopt}));
  EXPECT_EQ(server_code_in_chain(&reply.head()), 503);
  const auto iq = GeneralError::from(IqError::server_error({401, "auth", std::nullopt, std::nullopt}, error_answer()));
  EXPECT_EQ(server_code_in_chain(&iq.head()), 401);
  // An IqError of another variant yields nothing itself; the search goes on
  // to its cause.
  const auto wrapped = GeneralError::from(
      IqError::client_state(ClientError::iq(IqError::server_error({500, "x", std::nullopt, std::nullopt}, nullptr))));
  EXPECT_EQ(server_code_in_chain(&wrapped.head()), 500);
  const auto none = GeneralError::from(IqError::timeout());
  EXPECT_EQ(server_code_in_chain(&none.head()), std::nullopt);
}

TEST(ClientErrorText, TextsNameTheLayerAndRepeatTheInnerText) {
  EXPECT_EQ(ClientError::not_connected().message(), "client is not connected");
  EXPECT_EQ(ClientError::not_logged_in().message(), "client is not logged in");
  EXPECT_EQ(ClientError::iq(IqError::timeout()).message(), "IQ request failed: IQ request timed out");
  EXPECT_EQ(ClientError::encrypt_send(EncryptSendError::channel_closed()).message(),
            "encrypt/send error: sender channel closed");
  EXPECT_EQ(ClientError::socket(SocketError::socket_closed()).message(), "socket error: socket is closed");
  EXPECT_EQ(ClientError::internal(GeneralError::msg("no device record")).message(), "no device record");
  EXPECT_EQ(ClientError::iq(IqError::timeout()).debug_string(), "Iq(Timeout)");
  EXPECT_EQ(ClientError::not_connected().cause(), nullptr);
  EXPECT_EQ(ClientError::iq(IqError::timeout()).iq_error()->kind(), IqError::Kind::Timeout);
}

TEST(ClientErrorText, SendFailuresMapToIqErrors) {
  EXPECT_EQ(iq_error_from_send_failure(ClientError::not_connected()).kind(), IqError::Kind::NotConnected);
  const auto socket = iq_error_from_send_failure(ClientError::socket(SocketError::socket_closed()));
  ASSERT_EQ(socket.kind(), IqError::Kind::Socket);
  ASSERT_NE(socket.socket_error(), nullptr) << "the same socket error travels on";
  EXPECT_EQ(socket.socket_error()->message(), "socket is closed");
  EXPECT_EQ(socket.message(), "socket error");
  EXPECT_EQ(socket.cause()->to_string(), "socket is closed");
  const auto encrypt = iq_error_from_send_failure(ClientError::encrypt_send(EncryptSendError::poisoned()));
  ASSERT_EQ(encrypt.kind(), IqError::Kind::EncryptSend);
  EXPECT_EQ(encrypt.encrypt_send_error()->kind(), EncryptSendErrorKind::Poisoned);
  for (auto other : {ClientError::not_logged_in(), ClientError::iq(IqError::timeout()),
                     ClientError::internal(GeneralError::msg("x"))}) {
    const auto kind = other.kind();
    const auto mapped = iq_error_from_send_failure(std::move(other));
    ASSERT_EQ(mapped.kind(), IqError::Kind::ClientState) << kind_name(kind);
    EXPECT_EQ(mapped.client_error()->kind(), kind);
  }
}

TEST(SendErrorText, TextsAndCauses) {
  const auto via_client = SendError::client(ClientError::not_logged_in());
  const auto direct = SendError::not_logged_in();
  EXPECT_EQ(via_client.message(), "client is not logged in");
  EXPECT_EQ(direct.message(), "client is not logged in");
  ASSERT_NE(via_client.cause(), nullptr) << "the two read alike and differ by their cause";
  EXPECT_NE(via_client.inner_as<ClientError>(), nullptr);
  EXPECT_EQ(direct.cause(), nullptr);

  EXPECT_EQ(SendError::iq(IqError::timeout()).message(), "IQ request failed: IQ request timed out");
  EXPECT_EQ(SendError::invalid_request("empty message").message(), "invalid send request: empty message");
  EXPECT_EQ(SendError::invalid_request("empty message").cause(), nullptr);
  const auto three = RecipientDeviceError::encryption_failed(3, GeneralError::msg("no session"));
  EXPECT_EQ(three.message(), "encryption failed for all 3 recipient device(s)");
  EXPECT_EQ(three.cause()->to_string(), "no session");
  EXPECT_EQ(RecipientDeviceError::encryption_failed(1, GeneralError::msg("x")).message(),
            "encryption failed for all 1 recipient device(s)");
  EXPECT_EQ(RecipientDeviceError::unresolved().message(), "no device resolved for the recipient");
  EXPECT_EQ(SendError::no_recipient_device(RecipientDeviceError::unresolved()).message(),
            "no device resolved for the recipient");
  const auto rejected = SendError::primary_device_rejected({.code = 403});
  EXPECT_EQ(rejected.message(), "the server rejected the primary device with code 403");
  EXPECT_EQ(rejected.inner_as<PrimaryDeviceRejected>()->code, 403);
  EXPECT_EQ(rejected.debug_string(), "PrimaryDeviceRejected(PrimaryDeviceRejected { code: 403 })");
  EXPECT_EQ(SendError::internal(GeneralError::msg("boom")).message(), "boom");

  const RequiredSenderKeyDistributionError distribution{GeneralError::msg("2 of 3"), {"111", "222"}};
  EXPECT_EQ(distribution.message(), "required sender-key distribution failed");
  EXPECT_EQ(distribution.cause()->to_string(), "2 of 3");
}

}  // namespace
}  // namespace ferrule::request

namespace ferrule::request {
namespace {

using namespace std::chrono_literals;

TEST(ConnectErrorText, FixedTextsAndTheStepTimeout) {
  const struct {
    ConnectError error;
    std::string text;
  } cases[] = {
      {ConnectError::already_connected(), "client is already connected"},
      {ConnectError::not_activated(), "client construction did not activate"},
      {ConnectError::shut_down(), "client has been shut down"},
      {ConnectError::paused(), "client is paused"},
      {ConnectError::step_timeout(20s, ConnectStep::SocketWait), "socket wait timed out after 20s"},
      {ConnectError::step_timeout(1500ms, ConnectStep::VersionFetch), "version fetch timed out after 1.5s"},
      {ConnectError::app_version(), "failed to resolve app version"},
      {ConnectError::transport_open(), "failed to open transport"},
      {ConnectError::handshake(HandshakeError::timeout()), HandshakeError::timeout().message()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text) << kind_name(c.error.kind());
  EXPECT_EQ(ConnectError::step_timeout(20s, ConnectStep::SocketWait).debug_string(),
            "StepTimeout { timeout: 20s, step: SocketWait }");
  EXPECT_EQ(ConnectError::paused().debug_string(), "Paused");
}

TEST(StanzaResponseErrorText, ShowsEachCaseAndKeepsItsDebugForm) {
  const std::pair<StanzaResponseError, std::string> cases[] = {
      {StanzaResponseError::missing_attribute("id"), "stanza is missing required 'id' attribute"},
      {StanzaResponseError::missing_local_identity(), "the local device identity is unavailable"},
      {StanzaResponseError::unsupported_stanza_class(), "the stanza class does not support this response"},
      {StanzaResponseError::internal(GeneralError::msg("buffer")), "failed to encode stanza response"},
      {StanzaResponseError::client(ClientError::not_connected()), ClientError::not_connected().message()},
      {StanzaResponseError::invalid_stanza(GeneralError::msg("no from")), "no from"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text) << error.debug_string();
  EXPECT_EQ(StanzaResponseError::missing_attribute("id").debug_string(), "MissingAttribute(\"id\")");
  EXPECT_EQ(StanzaResponseError::client(ClientError::not_connected()).debug_string(), "Client(NotConnected)");
  EXPECT_EQ(StanzaResponseError::unsupported_stanza_class().debug_string(), "UnsupportedStanzaClass");
}

}  // namespace
}  // namespace ferrule::request
