// chat_session.h - one chat connection, server side: the connection intro,
// the Noise handshake, then encrypted stanzas in both directions, the rules
// and pushes run in order.
#ifndef TESTKIT_LOCALSERVICE_DETAIL_CHAT_SESSION_H
#define TESTKIT_LOCALSERVICE_DETAIL_CHAT_SESSION_H

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "testkit/localservice/client_login.h"
#include "testkit/localservice/detail/chat_channel.h"
#include "testkit/localservice/noise_responder.h"
#include "testkit/localservice/stanza_script.h"
#include "testkit/localservice/wire_frames.h"

namespace testkit::localservice::detail {

struct ServiceCore;

class ChatSession : public std::enable_shared_from_this<ChatSession> {
 public:
  ChatSession(std::shared_ptr<ServiceCore> core, std::shared_ptr<ChatChannel> channel, std::uint64_t id);

  /// Serves the connection to its end.
  static ferrule::ferrobase::support::Task<void> run(std::shared_ptr<ChatSession> self);

  /// Queues `script` (with the stanza that fired it) behind the scripts
  /// already queued; they run once the handshake is done.
  void enqueue(Script script, std::optional<Node> trigger);
  /// Whether the handshake is done and the connection still open.
  [[nodiscard]] bool is_ready() const noexcept { return keys_ && !ended_; }
  /// Closes the TCP connection at once.
  void drop();
  /// Aborts the TCP connection: the client reads a reset.
  void reset();

 private:
  struct Job {
    Script script;
    std::optional<Node> trigger;
  };

  /// The next frame from the client; none when the connection ended or its
  /// bytes were refused (recorded).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<Bytes>> next_frame();
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> handshake();
  [[nodiscard]] ferrule::ferrobase::support::Task<void> read_stanzas();
  /// Reads and discards until the client ends the connection.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> read_to_end();
  static ferrule::ferrobase::support::Task<void> run_jobs(std::shared_ptr<ChatSession> self);
  /// Runs one step of `job`; false when the script must stop.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> run_step(Step step, std::shared_ptr<const Job> job);
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> send_node(Node node);
  /// The encrypted frame of `plaintext` (tampered when asked to).
  [[nodiscard]] Bytes seal(ByteView plaintext);
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> write(Bytes bytes);
  /// Records a refusal of the client's input and drops the connection.
  void refuse(std::string reason);
  void drop_with(std::string how);
  /// Records once how the connection ended.
  void record_end();
  void start_jobs();

  std::shared_ptr<ServiceCore> core_;
  std::shared_ptr<ChatChannel> channel_;
  std::uint64_t id_;
  ClientStream stream_;
  std::optional<ServerTransportKeys> keys_;
  std::uint64_t receive_counter_ = 0;
  std::uint64_t send_counter_ = 0;
  bool tamper_next_ = false;
  std::optional<ClientLogin> login_;
  std::deque<std::shared_ptr<const Job>> jobs_;
  bool jobs_running_ = false;
  bool ended_ = false;
  bool end_recorded_ = false;
  /// How the service ended the connection, when it did.
  std::optional<std::string> end_note_;
};

}  // namespace testkit::localservice::detail

#endif  // TESTKIT_LOCALSERVICE_DETAIL_CHAT_SESSION_H
