#include "testkit/localservice/journal.h"

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace testkit::localservice {

namespace detail {

struct JournalState {
  std::deque<JournalEntry> entries;
  /// Index of entries.front(): how many entries were dropped.
  std::size_t first_index = 0;
  std::optional<std::size_t> limit;
  /// Timers of the waits in progress; cancelling one wakes its wait.
  std::vector<asio::steady_timer*> waiting;
};

}  // namespace detail

namespace {

/// Registers a wait's timer for the time it waits.
class WaitingTimer {
 public:
  WaitingTimer(std::shared_ptr<detail::JournalState> state, asio::steady_timer* timer)
      : state_(std::move(state)), timer_(timer) {
    state_->waiting.push_back(timer_);
  }
  ~WaitingTimer() { std::erase(state_->waiting, timer_); }
  WaitingTimer(const WaitingTimer&) = delete;
  WaitingTimer& operator=(const WaitingTimer&) = delete;

 private:
  std::shared_ptr<detail::JournalState> state_;
  asio::steady_timer* timer_;
};

}  // namespace

std::string_view to_string(EntryKind kind) {
  switch (kind) {
    case EntryKind::Connected:
      return "Connected";
    case EntryKind::HandshakeDone:
      return "HandshakeDone";
    case EntryKind::Refused:
      return "Refused";
    case EntryKind::Received:
      return "Received";
    case EntryKind::Sent:
      return "Sent";
    case EntryKind::Closed:
      return "Closed";
    case EntryKind::HttpRequest:
      return "HttpRequest";
    case EntryKind::PeerRead:
      return "PeerRead";
    case EntryKind::PeerRefused:
      return "PeerRefused";
  }
  return "unknown";
}

std::string JournalEntry::to_text() const {
  std::string text = "#" + std::to_string(index) + " conn " + std::to_string(connection) + " " +
                     std::string(localservice::to_string(kind));
  if (stanza) text += " " + localservice::to_text(*stanza);
  if (!detail.empty()) text += " " + detail;
  return text;
}

std::string JournalWaitError::message() const {
  return "waited in vain for " + expected + "; the journal holds:\n" + (journal.empty() ? "(nothing)\n" : journal);
}

Journal::Journal() : state_(std::make_shared<detail::JournalState>()) {}

Journal::~Journal() {
  // Wake the waits still in progress; they find nothing new and fail at
  // their limit, or end with their coroutine.
  for (auto* timer : state_->waiting) timer->cancel();
}

std::size_t Journal::record(std::uint64_t connection, EntryKind kind, std::string detail,
                                    std::optional<Node> stanza) {
  auto& entry = state_->entries.emplace_back();
  entry.index = state_->first_index + state_->entries.size() - 1;
  entry.connection = connection;
  entry.kind = kind;
  entry.stanza = std::move(stanza);
  entry.detail = std::move(detail);
  const auto index = entry.index;
  if (state_->limit && state_->entries.size() > *state_->limit) {
    state_->entries.pop_front();
    ++state_->first_index;
  }
  for (auto* timer : state_->waiting) timer->cancel();
  return index;
}

void Journal::set_limit(std::optional<std::size_t> limit) {
  state_->limit = limit;
  while (limit && state_->entries.size() > *limit) {
    state_->entries.pop_front();
    ++state_->first_index;
  }
}

const std::deque<JournalEntry>& Journal::entries() const noexcept {
  return state_->entries;
}

std::vector<Node> Journal::received(const Match& match) const {
  std::vector<Node> out;
  for (const auto& entry : state_->entries) {
    if (entry.kind == EntryKind::Received && entry.stanza && match.matches(*entry.stanza)) out.push_back(*entry.stanza);
  }
  return out;
}

std::string Journal::to_text() const {
  std::string text;
  for (const auto& entry : state_->entries) text += entry.to_text() + "\n";
  return text;
}

ferrule::ferrobase::support::Task<std::expected<JournalEntry, JournalWaitError>> Journal::wait_for(Match match, std::size_t from,
                                                                                      std::chrono::milliseconds limit) {
  auto description = "a stanza " + match.describe();
  // Named, not a temporary in the co_await: GCC 12 destroys a lambda that
  // is converted to a coroutine's parameter there twice.
  std::function<bool(const JournalEntry&)> accept = [match = std::move(match)](const JournalEntry& entry) {
    return entry.kind == EntryKind::Received && entry.stanza && match.matches(*entry.stanza);
  };
  co_return co_await wait_until(std::move(accept), std::move(description), from, limit);
}

ferrule::ferrobase::support::Task<std::expected<JournalEntry, JournalWaitError>> Journal::wait_for_kind(
    EntryKind kind, std::size_t from, std::chrono::milliseconds limit) {
  std::function<bool(const JournalEntry&)> accept = [kind](const JournalEntry& entry) { return entry.kind == kind; };
  auto description = "an entry " + std::string(to_string(kind));
  co_return co_await wait_until(std::move(accept), std::move(description), from, limit);
}

ferrule::ferrobase::support::Task<std::expected<JournalEntry, JournalWaitError>> Journal::wait_until(
    std::function<bool(const JournalEntry&)> accept, std::string description, std::size_t from,
    std::chrono::milliseconds limit) {
  const auto state = state_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::size_t next = from;
  for (;;) {
    next = std::max(next, state->first_index);
    for (; next < state->first_index + state->entries.size(); ++next) {
      const auto& entry = state->entries[next - state->first_index];
      if (accept(entry)) co_return entry;
    }
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (std::chrono::steady_clock::now() >= deadline || cancelled != asio::cancellation_type::none) {
      std::string text;
      for (const auto& entry : state->entries) text += entry.to_text() + "\n";
      co_return std::unexpected(JournalWaitError{std::move(description), std::move(text)});
    }
    timer.expires_at(deadline);
    const WaitingTimer registered(state, &timer);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace testkit::localservice
