#include "src/notify/activation.h"

#include <gtest/gtest.h>

namespace orvo::notify {
namespace {

TEST(Activation, TextRoundTripsThroughTheParser) {
  const ToastActivation reply{"reply", "12", "49151@u.zaravuzu.net", "3EB0&X", std::string("hi & bye\n")};
  const auto text = activation_arguments(reply);
  EXPECT_EQ(text, "action=reply&account=12&chat=49151%40u.zaravuzu.net&message=3EB0%26X&text=hi%20%26%20bye%0A");
  EXPECT_EQ(parse_activation_arguments(text), reply);
}

TEST(Activation, RefusesWhatIsNotAnActivation) {
  for (const char* text : {"", "account=1", "action=open&bogus=1", "action=open&chat", "action=&account=1",
                           "action=open&account=..%2F1", "action=open&account=01"}) {
    EXPECT_EQ(parse_activation_arguments(text), std::nullopt) << text;
  }
}

TEST(Activation, HandlerReceivesQueuedActivationsInOrderFirst) {
  deliver_activation({"open", "1", "a", "m1", std::nullopt});
  deliver_activation({"open", "1", "b", "m2", std::nullopt});
  std::vector<std::string> seen;
  set_activation_handler([&](ToastActivation a) { seen.push_back(a.chat); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  deliver_activation({"read", "1", "c", "m3", std::nullopt});
  EXPECT_EQ(seen.back(), "c");
  // Without a receiver, activations wait again.
  set_activation_handler({});
  deliver_activation({"open", "1", "d", "m4", std::nullopt});
  set_activation_handler([&](ToastActivation a) { seen.push_back(a.chat); });
  EXPECT_EQ(seen.back(), "d");
  set_activation_handler([](ToastActivation) {});
}

}  // namespace
}  // namespace orvo::notify
