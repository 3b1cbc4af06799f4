// Tests of the duplicate test of one inbound commit batch.
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/batch_duplicate_probe.h"

namespace ferrule::message {
namespace {

using ferrule::ferroschema::Message;

Message bdp_text(const char* text) {
  Message message;
  message.set_conversation(text);
  return message;
}

TEST(BatchDuplicateProbeTest, TheSameMessageUnderAnotherIdentityIsADuplicate) {
  BatchDuplicateProbe probe;
  const Message first = bdp_text("hi");
  const Message copy = bdp_text("hi");
  const Message other = bdp_text("ho");
  int a = 0, b = 0, c = 0, d = 0;
  EXPECT_TRUE(probe.admit(7, first, &a));
  EXPECT_FALSE(probe.admit(7, first, &b));  // the same object
  EXPECT_FALSE(probe.admit(7, copy, &c));   // byte-identical encoding
  EXPECT_TRUE(probe.admit(7, other, &d));
  EXPECT_TRUE(probe.admit(8, copy, &c));    // another hash: no comparison
  EXPECT_TRUE(probe.admit(7, first, &a));   // its own identity is not compared
}

TEST(BatchDuplicateProbeTest, ANinthMessageUnderOneHashIsAdmittedWithoutComparison) {
  BatchDuplicateProbe probe;
  std::vector<Message> messages;
  for (int i = 0; i < 8; ++i) messages.push_back(bdp_text(std::to_string(i).c_str()));
  std::vector<int> identities(10);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(probe.admit(1, messages[i], &identities[i]));
  EXPECT_TRUE(probe.admit(1, messages[0], &identities[8]));  // full bucket
}

}  // namespace
}  // namespace ferrule::message
