#include "testkit/localservice/detail/chat_session.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/localservice/detail/service_core.h"

namespace testkit::localservice::detail {
namespace {

/// What the service answers a client hello with under GarbageServerHello:
/// a length-delimited field announcing more bytes than follow.
const Bytes kGarbageServerHello = {0x1A, 0x7F, 0x00, 0x01};

/// The stanza of a decrypted frame, or why it cannot be read.
std::expected<Node, std::string> decode_stanza(Bytes plaintext) {
  const ferrule::ferrobase::binary::SharedBytes frame(std::move(plaintext));
  auto unpacked = ferrule::ferrobase::binary::unpack_frame(frame);
  if (!unpacked) return std::unexpected(unpacked.error().to_string());
  auto node = ferrule::ferrobase::binary::unmarshal_ref(unpacked->span());
  if (!node) return std::unexpected(node.error().to_string());
  return node->to_owned();
}

}  // namespace

ChatSession::ChatSession(std::shared_ptr<ServiceCore> core, std::shared_ptr<ChatChannel> channel, std::uint64_t id)
    : core_(std::move(core)), channel_(std::move(channel)), id_(id), stream_(core_->options.max_frame_length) {}

ferrule::ferrobase::support::Task<void> ChatSession::run(std::shared_ptr<ChatSession> self) {
  self->core_->journal.record(self->id_, EntryKind::Connected, self->core_->options.tls ? "wss" : "ws");
  const bool ready = co_await self->handshake();
  if (!ready) co_return;
  self->start_jobs();
  co_await self->read_stanzas();
}

void ChatSession::enqueue(Script script, std::optional<Node> trigger) {
  jobs_.push_back(std::make_shared<const Job>(Job{std::move(script), std::move(trigger)}));
  start_jobs();
}

void ChatSession::drop() {
  drop_with("dropped by the service");
}

void ChatSession::reset() {
  if (!end_note_) end_note_ = "reset by the service";
  ended_ = true;
  channel_->reset();
}

void ChatSession::drop_with(std::string how) {
  if (!end_note_) end_note_ = std::move(how);
  ended_ = true;
  channel_->drop();
}

void ChatSession::refuse(std::string reason) {
  core_->journal.record(id_, EntryKind::Refused, std::move(reason));
  drop_with("dropped after a refusal");
}

void ChatSession::record_end() {
  if (end_recorded_) return;
  end_recorded_ = true;
  ended_ = true;
  core_->journal.record(id_, EntryKind::Closed, end_note_.value_or(channel_->end_reason()));
}

ferrule::ferrobase::support::Task<std::optional<Bytes>> ChatSession::next_frame() {
  for (;;) {
    auto frame = stream_.next_frame();
    if (!frame) {
      refuse(frame.error().reason);
      record_end();
      co_return std::nullopt;
    }
    if (*frame) co_return std::move(**frame);
    auto message = co_await channel_->read();
    if (!message) {
      record_end();
      co_return std::nullopt;
    }
    stream_.push(*message);
  }
}

ferrule::ferrobase::support::Task<bool> ChatSession::handshake() {
  auto hello = co_await next_frame();
  if (!hello) co_return false;
  const auto fault = core_->handshake_fault;
  if (fault == HandshakeFault::Silence) {
    co_await read_to_end();
    co_return false;
  }
  if (fault == HandshakeFault::CloseAfterClientHello) {
    drop_with("dropped by the service after the client hello");
    record_end();
    co_return false;
  }

  NoiseResponder responder(core_->static_pair, core_->current_cert_chain());
  auto server_hello = responder.read_client_hello(*hello);
  if (!server_hello) {
    refuse("handshake: " + server_hello.error().reason);
    record_end();
    co_return false;
  }
  const bool garbage = fault == HandshakeFault::GarbageServerHello;
  const bool written = co_await write(frame_bytes(garbage ? kGarbageServerHello : *server_hello));
  if (!written) {
    record_end();
    co_return false;
  }
  if (garbage) {
    co_await read_to_end();
    co_return false;
  }
  if (fault == HandshakeFault::CloseAfterServerHello) {
    drop_with("dropped by the service after the server hello");
    record_end();
    co_return false;
  }
  if (!responder.is_complete()) {
    auto finish = co_await next_frame();
    if (!finish) co_return false;
    auto finished = responder.read_client_finish(*finish);
    if (!finished) {
      refuse("handshake: " + finished.error().reason);
      record_end();
      co_return false;
    }
  }

  auto login = read_client_login(responder.client_payload(), responder.client_static());
  if (!login) {
    refuse("handshake: " + login.error());
    record_end();
    co_return false;
  }
  keys_ = responder.transport_keys();
  login_ = std::move(*login);
  core_->journal.record(id_, EntryKind::HandshakeDone,
                        std::string(to_string(responder.pattern())) + " " + login_->summary());
  // The login script runs before whatever was pushed during the handshake.
  if (!core_->rules.login_script().empty()) {
    jobs_.push_front(std::make_shared<const Job>(Job{core_->rules.login_script(), std::nullopt}));
  }
  co_return true;
}

ferrule::ferrobase::support::Task<void> ChatSession::read_to_end() {
  // The result goes through a variable: GCC 12 miscompiles some co_awaits
  // inside conditions.
  for (;;) {
    const auto message = co_await channel_->read();
    if (!message) break;
  }
  record_end();
}

ferrule::ferrobase::support::Task<void> ChatSession::read_stanzas() {
  for (;;) {
    auto frame = co_await next_frame();
    if (!frame) co_return;
    const auto counter = receive_counter_++;
    auto plaintext = open_frame(keys_->from_client, counter, *frame);
    if (!plaintext) {
      refuse("frame " + std::to_string(counter) + " does not decrypt (bad tag)");
      record_end();
      co_return;
    }
    auto stanza = decode_stanza(std::move(*plaintext));
    if (!stanza) {
      refuse("undecodable stanza in frame " + std::to_string(counter) + ": " + stanza.error());
      record_end();
      co_return;
    }
    core_->journal.record(id_, EntryKind::Received, "", *stanza);
    if (auto script = core_->rules.fire(*stanza)) enqueue(std::move(*script), std::move(*stanza));
  }
}

void ChatSession::start_jobs() {
  if (jobs_running_ || jobs_.empty() || !keys_ || ended_) return;
  jobs_running_ = true;
  asio::co_spawn(core_->executor, run_jobs(shared_from_this()),
                 ferrule::ferrobase::support::log_stray_exception{"localservice-scripts"});
}

ferrule::ferrobase::support::Task<void> ChatSession::run_jobs(std::shared_ptr<ChatSession> self) {
  while (!self->jobs_.empty() && !self->ended_) {
    const auto job = self->jobs_.front();
    self->jobs_.pop_front();
    for (const auto& step : job->script.steps()) {
      const bool go_on = co_await self->run_step(step, job);
      if (!go_on || self->ended_) break;
    }
  }
  self->jobs_running_ = false;
}

ferrule::ferrobase::support::Task<bool> ChatSession::run_step(Step step, std::shared_ptr<const Job> job) {
  if (const auto* reply = std::get_if<step::Reply>(&step)) {
    const ReplyContext context{job->trigger ? &*job->trigger : nullptr, login_ ? &*login_ : nullptr, id_};
    for (const auto& node : reply->build(context)) {
      const bool sent = co_await send_node(node);
      if (!sent) co_return false;
    }
    co_return true;
  }
  if (const auto* frame = std::get_if<step::SendFrame>(&step)) co_return co_await write(frame_bytes(seal(frame->plaintext)));
  if (const auto* raw = std::get_if<step::SendRaw>(&step)) co_return co_await write(raw->bytes);
  if (std::holds_alternative<step::TamperNextFrame>(step)) {
    tamper_next_ = true;
    co_return true;
  }
  if (const auto* announce = std::get_if<step::AnnounceFrame>(&step)) {
    const auto length = std::min(announce->length, kMaxFrameLengthOnWire);
    // Built apart from the co_await: GCC 12 fails on a braced list there.
    Bytes header{static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length)};
    co_return co_await write(std::move(header));
  }
  if (const auto* pause = std::get_if<step::Wait>(&step)) {
    const auto outcome = co_await core_->clock->wait_for(pause->duration);
    co_return outcome == ferrule::ferrobase::support::WaitOutcome::Reached && !ended_;
  }
  if (const auto* truncated = std::get_if<step::SendTruncated>(&step)) {
    auto marshalled = ferrule::ferrobase::binary::encoder::marshal(truncated->node);
    if (!marshalled) co_return false;
    auto frame = frame_bytes(seal(*marshalled));
    frame.resize(frame.size() / 2);
    core_->journal.record(id_, EntryKind::Sent, "(first half of its frame only)", truncated->node);
    co_await write(std::move(frame));
    drop_with("dropped by the service mid-stanza");
    co_return false;
  }
  if (std::holds_alternative<step::Close>(step)) {
    end_note_ = "closed by the service";
    co_await channel_->close();
    co_return false;
  }
  if (std::holds_alternative<step::Reset>(step)) {
    reset();
    co_return false;
  }
  drop_with("dropped by the service");
  co_return false;
}

ferrule::ferrobase::support::Task<bool> ChatSession::send_node(Node node) {
  auto marshalled = ferrule::ferrobase::binary::encoder::marshal(node);
  if (!marshalled) {
    core_->journal.record(id_, EntryKind::Sent, "(not sent: " + marshalled.error().to_string() + ")", node);
    co_return true;
  }
  core_->journal.record(id_, EntryKind::Sent, "", node);
  co_return co_await write(frame_bytes(seal(*marshalled)));
}

Bytes ChatSession::seal(ByteView plaintext) {
  auto sealed = seal_frame(keys_->to_client, send_counter_++, plaintext);
  if (tamper_next_ && !sealed.empty()) {
    sealed[0] ^= 0x01;
    tamper_next_ = false;
  }
  return sealed;
}

ferrule::ferrobase::support::Task<bool> ChatSession::write(Bytes bytes) {
  if (ended_) co_return false;
  co_return co_await channel_->write(std::move(bytes));
}

}  // namespace testkit::localservice::detail
