// The texts of the app-state request error.
#include <gtest/gtest.h>

#include "ferrule/src/request/app_state_request_error.h"

namespace ferrule::request {
namespace {

TEST(AppStateRequestErrorTest, EachKindHasItsText) {
  EXPECT_EQ(AppStateRequestError::no_connection().message(), "no usable connection for the app-state request");
  const auto wrapped = AppStateRequestError::client(ClientError::not_logged_in());
  EXPECT_EQ(wrapped.kind(), AppStateRequestError::Kind::Client);
  ASSERT_NE(wrapped.client_error(), nullptr);
  EXPECT_EQ(wrapped.message(), "client is not logged in") << "the wrapped error's own text";
  EXPECT_EQ(AppStateRequestError::client(ClientError::not_connected()).message(), "client is not connected");
  EXPECT_EQ(AppStateRequestError::invalid_request("no collections").message(),
            "invalid app-state request: no collections");
  EXPECT_EQ(AppStateRequestError::no_connection().client_error(), nullptr);
}

}  // namespace
}  // namespace ferrule::request

#include "ferrule/src/request/response_error.h"

namespace ferrule::request {
namespace {

TEST(ResponseErrorTest, BodyAndFieldTexts) {
  EXPECT_EQ(ResponseError::body("https://example.test/a", "unexpected end").message(),
            "could not decode the response body from https://example.test/a: unexpected end");
  EXPECT_EQ(ResponseError::field("auth", "https://example.test/b").message(),
            "could not find 'auth' in the response from https://example.test/b");
}

}  // namespace
}  // namespace ferrule::request
