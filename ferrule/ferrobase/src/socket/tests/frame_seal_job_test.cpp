// The encryption of one frame, as the sender seals it on its own thread or
// on the blocking pool: the nonce, the layout of ciphertext and tag, and the
// hand-over of the result to a caller that may be gone.
#include "ferrule/ferrobase/src/socket/detail/frame_sealer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/socket/detail/reply_slot.h"

namespace ferrule::ferrobase::socket::detail {
namespace {

using ferrule::ferrobase::noise::Bytes;
using ferrule::ferrobase::noise::CryptoProvider;
using ferrule::ferrobase::noise::kTagLength;

const Bytes kSealJobKey(32, 0x3C);

// The nonce spelled out: eight zero bytes, then the counter big-endian.
Bytes seal_job_nonce(std::uint32_t counter) {
  Bytes nonce(12, 0);
  nonce[8] = static_cast<std::uint8_t>(counter >> 24);
  nonce[9] = static_cast<std::uint8_t>(counter >> 16);
  nonce[10] = static_cast<std::uint8_t>(counter >> 8);
  nonce[11] = static_cast<std::uint8_t>(counter);
  return nonce;
}

TEST(FrameSealJob, FramesAreSealedUnderTheirCountersWithoutAssociatedData) {
  const struct {
    std::uint32_t counter;
    std::string plaintext;
    std::vector<std::uint8_t> nonce_tail;  // the last four nonce bytes
  } cases[] = {
      {0, "first frame", {0, 0, 0, 0}},
      {1, "second", {0, 0, 0, 1}},
      {0x01020304, "later", {1, 2, 3, 4}},
      {7, "", {0, 0, 0, 7}},  // an empty plaintext is the tag alone
  };
  const auto& provider = CryptoProvider::active();
  const auto cipher = provider.aes256_gcm_cipher(kSealJobKey).value();
  std::vector<SealOrder> orders;
  std::size_t offset = 0;
  for (const auto& c : cases) {
    const auto nonce = seal_job_nonce(c.counter);
    ASSERT_TRUE(std::equal(c.nonce_tail.begin(), c.nonce_tail.end(), nonce.begin() + 8));
    ASSERT_TRUE(std::all_of(nonce.begin(), nonce.begin() + 8, [](std::uint8_t b) { return b == 0; }));
    orders.push_back({ferrule::ferrobase::binary::SharedBytes(Bytes(c.plaintext.begin(), c.plaintext.end())),
                      c.counter, offset});
    offset += c.plaintext.size() + kTagLength;
  }
  Bytes storage(offset, 0xEE);
  const auto outcome = seal_orders(*cipher, orders, storage.data());
  EXPECT_EQ(outcome.sealed, orders.size());
  EXPECT_FALSE(outcome.error);

  for (std::size_t i = 0; i < orders.size(); ++i) {
    const auto& c = cases[i];
    const Bytes sealed(storage.begin() + static_cast<std::ptrdiff_t>(orders[i].offset),
                       storage.begin() + static_cast<std::ptrdiff_t>(orders[i].offset + c.plaintext.size() + kTagLength));
    // The same bytes as a one-shot AES-GCM seal under the spelled-out nonce.
    Bytes expected;
    ASSERT_TRUE(provider.aes_gcm_seal(kSealJobKey, seal_job_nonce(c.counter), {},
                                      Bytes(c.plaintext.begin(), c.plaintext.end()), expected));
    EXPECT_EQ(sealed, expected) << "counter " << c.counter;
    EXPECT_EQ(sealed.size(), c.plaintext.size() + kTagLength);
    Bytes opened;
    ASSERT_TRUE(provider.aes_gcm_open(kSealJobKey, seal_job_nonce(c.counter), {}, sealed, opened));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), c.plaintext);
  }
}

TEST(FrameSealJob, ResultForACallerThatIsGoneIsDroppedSilently) {
  auto slot = std::make_shared<ReplySlot>();
  const std::weak_ptr<ReplySlot> watch = slot;
  ReplySender sender(std::move(slot));  // the caller let go of its end
  sender.send(SendReply{});
  EXPECT_TRUE(watch.expired());  // nothing holds the result any more
  sender.send(SendReply{});      // a second answer is ignored
  sender.close();
}

TEST(FrameSealJob, SenderReleasedWithoutAnAnswerClosesTheSlotEmpty) {
  auto slot = std::make_shared<ReplySlot>();
  { ReplySender sender(slot); }
  EXPECT_TRUE(slot->is_done());
  EXPECT_FALSE(slot->take().has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::socket::detail
