// client_response_delivery.cpp - the answering side of the client's
// requests: <iq> responses and <ack>s handed to the waiter registered under
// their id, nack warnings, the AckReceived event, the LID refresh an ack may
// ask for, the participant-hash check of sent group messages with its
// abortable repair, and the group-repair watch of the send path.
#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
using ferrule::ferrobase::binary::Jid;
using registries::AbortCellPtr;
using registries::RepairKey;

namespace {

std::shared_ptr<spdlog::logger> ack_log() { return support::logger_for("Client/Ack"); }
std::shared_ptr<spdlog::logger> iq_log() { return support::logger_for("Client/IQ"); }

/// The first attribute `key` as text (a JID in its text form); none when absent.
std::optional<std::string> attr_text(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  return value->to_string();
}

/// `Some("id")` or `None`, the debug form of an optional id.
std::string debug_id(const std::optional<std::string>& id) {
  return id ? fmt::format("Some(\"{}\")", *id) : std::string("None");
}

/// The attribute's debug form: `Some(String("v"))`, `Some(Jid(v))` or `None`.
std::string debug_attr(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return "None";
  if (value->jid() != nullptr) return fmt::format("Some(Jid({}))", value->to_string());
  return fmt::format("Some(String(\"{}\"))", value->to_string());
}

/// Signed decimal seconds, a leading '+' or '-' allowed; none when the text
/// is not such a number or does not fit.
std::optional<std::int64_t> parse_unix_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void warn_nack(const std::string& error, const std::optional<std::string>& id) {
  const auto shown = debug_id(id);
  if (error == "463") {
    ack_log()->warn(
        "Received 463 (MissingTcToken) nack for msg {}. The recipient requires a valid tctoken or cstoken. This may "
        "indicate a reachout timelock on the account.",
        shown);
  } else if (error == "479") {
    ack_log()->warn(
        "Received 479 (SmaxInvalid) nack for msg {}. A stanza field has an incorrect format (e.g. wrong JID format or "
        "content type).",
        shown);
  } else {
    ack_log()->warn(
        "Received {} nack for msg {}; the message was likely not delivered (e.g. 400 = malformed stanza, 404 = "
        "recipient not found, 503 = service unavailable).",
        error, shown);
  }
}

}  // namespace

void Client::set_answer_hooks(AnswerHooks hooks) {
  const std::lock_guard lock(answer_hooks_lock_);
  answer_hooks_ = std::move(hooks);
}

bool Client::deliver_response(NodePtr node) {
  const auto tag = node->tag.view();
  if (tag == "iq") return deliver_iq_response(std::move(node));
  if (tag == "ack") return deliver_ack(std::move(node));
  return false;
}

bool Client::deliver_iq_response(NodePtr node) {
  const auto id = attr_text(*node, "id");
  if (!id) return false;
  std::optional<ResponseWaiter> waiter;
  {
    const std::lock_guard lock(waiters_->mutex);
    waiter = waiters_->waiters.remove(*id);
  }
  if (!waiter) return false;
  // The entry is out of the table before the node is handed over, so a
  // waiter is served at most once, and never under the table's lock.
  std::visit(
      [&](auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ResponseWaiter::Response>) {
          note_call_identity(*node);
          if (!kind.sender.send(std::move(node))) return;
          iq_log()->warn("Failed to send IQ response to waiter. Receiver was likely dropped.");
        } else if constexpr (std::is_same_v<Kind, ResponseWaiter::StreamingIq>) {
          note_call_identity(*node);
          kind.callback(StreamedIqPayload(std::move(node)), true);
        } else {
          iq_log()->warn("IQ id collided with a pending phash waiter; dropping the phash check");
        }
      },
      waiter->kind);
  return true;
}

std::optional<ResponseWaiter> Client::take_ack_waiter(const Node& ack) {
  if (ack.attrs.empty()) return std::nullopt;
  const auto id = attr_text(ack, "id");
  const auto error = attr_text(ack, "error");
  if (error) warn_nack(*error, id);
  if (id && events_ && events_->wants(ferrule::events::kAckReceivedBit)) {
    ferrule::events::AckReceived event;
    event.id = *id;
    event.ack_class = attr_text(ack, "class").value_or(std::string());
    if (const auto from = attr_text(ack, "from")) {
      if (auto parsed = Jid::parse(*from)) event.from = std::move(*parsed);
    }
    if (const auto t = attr_text(ack, "t")) event.timestamp = parse_unix_seconds(*t);
    event.error = error;
    events_->dispatch(std::move(event));
  }
  if (!id) return std::nullopt;
  const std::lock_guard lock(waiters_->mutex);
  return waiters_->waiters.remove(*id);
}

bool Client::deliver_ack(NodePtr node) {
  request_lid_refresh(*node);
  auto waiter = take_ack_waiter(*node);
  if (!waiter) return false;
  std::visit(
      [&](auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ResponseWaiter::Response>) {
          note_call_identity(*node);
          const auto shown = debug_attr(*node, "id");
          if (!kind.sender.send(std::move(node))) return;
          ack_log()->warn("Failed to send ACK response to waiter for ID {}. Receiver was likely dropped.", shown);
        } else if constexpr (std::is_same_v<Kind, ResponseWaiter::StreamingIq>) {
          iq_log()->warn("ack id collided with a pending streaming IQ waiter; dropping the waiter");
        } else if constexpr (std::is_same_v<Kind, ResponseWaiter::PhashCheck>) {
          kind.check(std::move(node));
        } else if constexpr (std::is_same_v<Kind, ResponseWaiter::Phash>) {
          check_ack_phash(*node, std::move(kind.data), std::nullopt);
        } else {
          check_ack_phash(*node, std::move(kind.data), kind.connection_generation);
        }
      },
      waiter->kind);
  // A GenerationPhash waiter's hold goes with the waiter, here.
  return true;
}

void Client::check_ack_phash(const Node& ack, PhashCheckData data, std::optional<std::uint64_t> stored_generation) {
  const auto server_phash = attr_text(ack, "phash");
  if (!server_phash || *server_phash == data.expected_phash) return;
  const auto current = connection_generation();
  if (stored_generation && *stored_generation != current) return;  // the ack of an earlier connection
  const auto generation = stored_generation.value_or(current);

  PhashRepairRequest request;
  request.seen_at = clock_->now();
  request.server_phash = *server_phash;
  if (stored_generation || data.context) request.ack_id = attr_text(ack, "id");
  request.stop_signal = connection_stop_signal();

  RepairKey key{data.chat, generation, request.ack_id.value_or(std::string())};
  AbortCellPtr cell;
  if (request.ack_id) cell = phash_repairs_->replace(key);
  request.data = std::move(data);

  AnswerHooks hooks;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    hooks = answer_hooks_;
  }
  if (!hooks.phash_repair) {
    support::logger_for("ferrule::client::node_io")
        ->debug("Participant hash differs for a sent message; no repair is available in this client");
    if (cell) phash_repairs_->finish(key, cell);
    return;
  }
  auto body = hooks.phash_repair(shared_from_this(), std::move(request));
  runtime_->spawn(registries::run_phash_repair(phash_repairs_, std::move(key), std::move(cell), std::move(body)),
                  "phash repair");
}

void Client::request_lid_refresh(const Node& node) {
  const auto* flag = node.attrs.find("refresh_lid");
  if (flag == nullptr || flag->to_string() != "true") return;
  const auto from = attr_text(node, "from");
  if (!from) return;
  auto jid = Jid::parse(*from);
  if (!jid) return;
  std::function<support::Task<void>(std::shared_ptr<Client>, Jid)> refresh;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    refresh = answer_hooks_.refresh_lid;
  }
  if (!refresh) return;
  runtime_->spawn(refresh(shared_from_this(), std::move(*jid)), "refresh lid");
}

void Client::note_call_identity(const Node& node) {
  std::function<std::expected<std::optional<std::string>, std::string>(const Node&)> reader;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    reader = answer_hooks_.call_identity_of;
  }
  if (!reader) return;
  const auto identity = reader(node);
  if (!identity || !*identity) return;
  const std::lock_guard lock(call_identity_mutex_);
  if (call_identity_tracker_.empty()) return;
  call_identity_tracker_.retain_only(**identity);
}

void Client::start_group_repair_watch(Jid chat, std::string message_id) {
  {
    std::optional<ResponseWaiter> dropped;
    {
      const std::lock_guard lock(waiters_->mutex);
      dropped = waiters_->waiters.remove(message_id);
    }
  }
  auto stop_signal = connection_stop_signal();
  RepairKey key{std::move(chat), connection_generation(), std::move(message_id)};
  auto cell = phash_repairs_->raise_or_insert(key);
  if (!cell) return;  // a watch already ran for this key on this connection
  std::function<support::Task<void>(std::shared_ptr<Client>, GroupRepairWatch)> watch;
  {
    const std::lock_guard lock(answer_hooks_lock_);
    watch = answer_hooks_.group_repair_watch;
  }
  if (!watch) return;
  runtime_->spawn(watch(shared_from_this(), GroupRepairWatch{phash_repairs_, std::move(stop_signal), std::move(key),
                                                             std::move(cell)}),
                  "group repair watch");
}

}  // namespace ferrule::client
