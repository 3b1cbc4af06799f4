// stanza_script.h - what the service sends or does, step by step: the
// answer of a rule, a push at a moment the test chooses, or what follows a
// login.
//
//   Script().reply(stanzas::iq_result)                 // echo the request id
//   Script().send(stanzas::stream_error("515")).close()
//   Script().wait(std::chrono::seconds(30)).send(ping) // on the service's clock
//   Script().reset()                                    // the client reads a reset
//   Script()                                            // silence
//
// Steps run in order on the connection, one script after the other.
#ifndef TESTKIT_LOCALSERVICE_STANZA_SCRIPT_H
#define TESTKIT_LOCALSERVICE_STANZA_SCRIPT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

#include "testkit/localservice/client_login.h"
#include "testkit/localservice/stanza_match.h"

namespace testkit::localservice {

/// What a responder knows when it builds its answer.
struct ReplyContext {
  /// The stanza that fired the rule; null for pushes and login scripts.
  const Node* trigger = nullptr;
  /// What the client said about itself in the handshake.
  const ClientLogin* login = nullptr;
  /// The connection's number in the journal.
  std::uint64_t connection = 0;
};

/// Builds the stanzas to send.
using Responder = std::function<std::vector<Node>(const ReplyContext&)>;

namespace step {
/// Sends what the responder builds.
struct Reply {
  Responder build;
};
/// Encrypts and sends bytes as one frame's plaintext (need not decode).
struct SendFrame {
  Bytes plaintext;
};
/// Writes bytes to the WebSocket as they are: no frame, no encryption.
struct SendRaw {
  Bytes bytes;
};
/// The next frame sent has one bit of its ciphertext flipped.
struct TamperNextFrame {};
/// Writes a frame header announcing `length` bytes and nothing more.
struct AnnounceFrame {
  std::size_t length = 0;
};
/// Waits on the service's clock.
struct Wait {
  std::chrono::steady_clock::duration duration{};
};
/// Sends the first half of the stanza's encrypted frame, then drops the
/// connection.
struct SendTruncated {
  Node node;
};
/// Closes the WebSocket with a normal close.
struct Close {};
/// Closes the TCP connection at once, without a WebSocket close: the
/// client reads the end of the stream.
struct Drop {};
/// Aborts the TCP connection: the client's next read fails with a reset
/// (a read error), with no WebSocket close and no end of stream first.
struct Reset {};
}  // namespace step

using Step = std::variant<step::Reply, step::SendFrame, step::SendRaw, step::TamperNextFrame, step::AnnounceFrame,
                          step::Wait, step::SendTruncated, step::Close, step::Drop, step::Reset>;

class Script {
 public:
  /// Sends the stanzas `build` makes from the trigger.
  Script& reply(Responder build);
  /// Sends `node` as it is.
  Script& send(Node node);
  Script& send_frame(Bytes plaintext);
  Script& send_raw(Bytes bytes);
  Script& tamper_next_frame();
  Script& announce_frame(std::size_t length);
  Script& wait(std::chrono::steady_clock::duration duration);
  Script& send_truncated(Node node);
  Script& close();
  Script& drop();
  Script& reset();

  [[nodiscard]] const std::vector<Step>& steps() const noexcept { return steps_; }
  [[nodiscard]] bool empty() const noexcept { return steps_.empty(); }

 private:
  std::vector<Step> steps_;
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_STANZA_SCRIPT_H
