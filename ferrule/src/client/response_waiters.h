// response_waiters.h - everything that waits for a stanza with a given id
// to come back from the server: IQ requests waiting for their <iq> answer
// (Node), streaming IQ consumers (Streaming), and the send pipeline's
// participant-hash checks waiting for a message's <ack> (Phash, with the
// check data; GenerationPhash, which also carries the connection generation
// it was sent under; and the older callback form PhashCheck). The connection's reader looks every
// incoming <iq> and <ack> up by its "id" and hands the node to the entry
// it removes.
//
//   auto table = std::make_shared<WaiterTable>();
//   std::unique_lock lock(table->mutex);
//   const auto sequence = table->waiters.try_insert(id, ResponseWaiter::response(std::move(sender)));
//   lock.unlock();
//   WaiterGuard guard(table, id, sequence);      // removes only its own entry
//
// Every operation is called with the table's mutex held and never waits.
#ifndef FERRULE_SRC_CLIENT_RESPONSE_WAITERS_H
#define FERRULE_SRC_CLIENT_RESPONSE_WAITERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"

namespace ferrule::client {

using ferrule::ferrobase::binary::Node;
/// An answer as it travels to its waiter: shared, never copied.
using NodePtr = std::shared_ptr<const Node>;

/// What a streaming IQ waiter is handed: the frame's pull decoder standing
/// just after the <iq type="result"> header, so the waiter reads the
/// children itself (the answer was never built as a node), or the whole
/// answer node when the frame was decoded in full (an error answer, or a
/// frame read while something else needed every stanza whole).
using StreamedIqPayload = std::variant<ferrule::ferrobase::binary::NodeStream, NodePtr>;
/// A streaming waiter's one-shot callback: the payload, and whether it is
/// the whole node (true) or the rest of the frame (false).
using StreamedIqCallback = std::move_only_function<void(StreamedIqPayload payload, bool complete)>;

/// What a participant-hash check compares a message's <ack> with, and what
/// a repair needs when the hashes differ.
struct PhashCheckData {
  /// The participant entries the message was sent to.
  std::vector<std::string> participants;
  /// The chat the message went to.
  ferrule::ferrobase::binary::Jid chat;
  /// The participant hash the message was encrypted for.
  std::string expected_phash;
  /// Handed on to the repair unread (the send pipeline's context).
  std::shared_ptr<const void> context;
  /// Handed on to the repair unread.
  std::uint8_t flag = 0;
};

/// What waits under one id.
struct ResponseWaiter {
  /// An IQ request (or an <ack> waiter): the answer goes into the channel.
  struct Response {
    ferrule::ferrobase::runtime::OneShotSender<NodePtr> sender;
  };
  /// The send pipeline's participant-hash check of a sent message, run on
  /// the message's <ack>. `generation` is set by the table on insertion.
  struct PhashCheck {
    std::move_only_function<void(NodePtr)> check;
    std::uint64_t generation = 0;
  };
  /// A consumer of streamed <iq> results.
  struct StreamingIq {
    StreamedIqCallback callback;
  };
  /// A sent message's participant-hash check with its data. `generation`
  /// is the table's sweep generation, set on insertion.
  struct Phash {
    PhashCheckData data;
    std::uint64_t generation = 0;
  };
  /// Phash, for the connection it was sent under: an <ack> that arrives
  /// after that connection ended checks nothing. `hold` is the sender's,
  /// released when the waiter is consumed or dropped.
  struct GenerationPhash {
    PhashCheckData data;
    std::uint64_t connection_generation = 0;
    std::shared_ptr<void> hold;
    std::uint64_t generation = 0;
  };

  std::variant<Response, PhashCheck, StreamingIq, Phash, GenerationPhash> kind;

  [[nodiscard]] static ResponseWaiter response(ferrule::ferrobase::runtime::OneShotSender<NodePtr> sender) {
    return ResponseWaiter{Response{std::move(sender)}};
  }
  [[nodiscard]] static ResponseWaiter phash_check(std::move_only_function<void(NodePtr)> check) {
    return ResponseWaiter{PhashCheck{std::move(check), 0}};
  }
  [[nodiscard]] static ResponseWaiter streaming(StreamedIqCallback callback) {
    return ResponseWaiter{StreamingIq{std::move(callback)}};
  }
  [[nodiscard]] static ResponseWaiter phash(PhashCheckData data) {
    return ResponseWaiter{Phash{std::move(data), 0}};
  }
  [[nodiscard]] static ResponseWaiter generation_phash(PhashCheckData data, std::uint64_t connection_generation,
                                                       std::shared_ptr<void> hold = {}) {
    return ResponseWaiter{GenerationPhash{std::move(data), connection_generation, std::move(hold), 0}};
  }
  [[nodiscard]] bool is_streaming() const noexcept { return std::holds_alternative<StreamingIq>(kind); }
  /// The sweep generation of a participant-hash waiter of any form; none for
  /// the other kinds.
  [[nodiscard]] std::uint64_t* sweep_generation() noexcept;
  [[nodiscard]] const std::uint64_t* sweep_generation() const noexcept {
    return const_cast<ResponseWaiter*>(this)->sweep_generation();
  }
};

/// The table of waiters. At most one entry per id; each registration gets
/// a sequence number that is never 0, so a guard removes only its own.
class ResponseWaiters {
 public:
  /// `streaming_count` is shared with the frame reader, which reads it
  /// without the table's mutex; `last_sequence` is the sequence number
  /// handed out last (0 for a new table).
  explicit ResponseWaiters(std::shared_ptr<std::atomic<std::uint64_t>> streaming_count,
                           std::uint64_t last_sequence = 0);

  /// Registers `waiter` only when `id` is free: its new sequence number,
  /// or 0 when the id is taken (the offered waiter is dropped, the stored
  /// entry stays as it was).
  [[nodiscard]] std::uint64_t try_insert(std::string id, ResponseWaiter waiter);
  /// Registers `waiter`, replacing any entry under `id`; the replaced
  /// waiter, if any.
  std::optional<ResponseWaiter> insert(std::string id, ResponseWaiter waiter);
  /// Removes and returns the entry under `id`.
  std::optional<ResponseWaiter> remove(std::string_view id);
  /// Removes the entry under `id` only when it still carries `sequence`;
  /// whether it did. The removed waiter is dropped.
  bool remove_if_sequence(std::string_view id, std::uint64_t sequence);
  /// Removes the entry under `id` only when it is a streaming waiter, and
  /// returns its callback; anything else stays.
  std::optional<StreamedIqCallback> remove_streaming(std::string_view id);
  /// Drops every participant-hash check registered before the current
  /// generation, then starts the next generation; the number dropped. A
  /// check lives through one sweep and is dropped by the second.
  std::size_t sweep_phash_checks();
  /// Takes every entry out (connection teardown); their senders close
  /// when the caller drops them, which wakes the waiting requests.
  std::vector<ResponseWaiter> take_all();

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool contains(std::string_view id) const;
  /// The sequence number stored under `id`, if any.
  [[nodiscard]] std::optional<std::uint64_t> sequence_of(std::string_view id) const;
  [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }
  [[nodiscard]] std::uint64_t streaming_count() const noexcept { return streaming_count_->load(); }

 private:
  struct Entry {
    ResponseWaiter waiter;
    std::uint64_t sequence = 0;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  [[nodiscard]] std::uint64_t next_sequence() noexcept;
  void count_in(const ResponseWaiter& waiter) noexcept;
  void count_out(const ResponseWaiter& waiter) noexcept;

  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> entries_;
  std::uint64_t last_sequence_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> streaming_count_;
};

/// The waiters behind their mutex; one per client, shared with the guards.
struct WaiterTable {
  WaiterTable();
  std::mutex mutex;
  ResponseWaiters waiters;
};

/// One registration in the table. Released (dropped or release()), it
/// removes the entry under its id only when the entry still carries its
/// sequence number: an entry the reader already took, or a newer
/// registration under the same id, is left alone.
class WaiterGuard {
 public:
  WaiterGuard(std::shared_ptr<WaiterTable> table, std::string id, std::uint64_t sequence) noexcept
      : table_(std::move(table)), id_(std::move(id)), sequence_(sequence) {}
  WaiterGuard(WaiterGuard&& other) noexcept = default;
  WaiterGuard& operator=(WaiterGuard&& other) noexcept {
    if (this != &other) {
      release();
      table_ = std::move(other.table_);
      id_ = std::move(other.id_);
      sequence_ = other.sequence_;
    }
    return *this;
  }
  WaiterGuard(const WaiterGuard&) = delete;
  WaiterGuard& operator=(const WaiterGuard&) = delete;
  ~WaiterGuard() { release(); }

  /// Removes the guard's own entry, if still there; later calls do nothing.
  void release() noexcept;

 private:
  std::shared_ptr<WaiterTable> table_;
  std::string id_;
  std::uint64_t sequence_ = 0;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_RESPONSE_WAITERS_H
