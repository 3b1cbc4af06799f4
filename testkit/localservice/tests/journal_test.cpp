#include "testkit/localservice/journal.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/support/run_task.h"

namespace testkit::localservice {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using namespace std::chrono_literals;

Node stanza(std::string tag, std::string id) {
  return NodeBuilder(tag).attr("id", id).build();
}

using WaitResult = std::expected<JournalEntry, JournalWaitError>;

Task<WaitResult> wait(Journal* journal, Match match, std::size_t from, std::chrono::milliseconds limit) {
  co_return co_await journal->wait_for(std::move(match), from, limit);
}

TEST(JournalTest, WaitReturnsAnEntryAlreadyRecorded) {
  Journal journal;
  journal.record(1, EntryKind::Connected, "ws");
  journal.record(1, EntryKind::Received, "", stanza("iq", "a"));
  const auto found = testkit::support::run_task(wait(&journal, Match::tag("iq"), 0, 0ms));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->index, 1u);
  EXPECT_EQ(found->connection, 1u);
}

Task<void> wait_into(Journal* journal, Match match, std::size_t from, std::optional<WaitResult>* result) {
  *result = co_await journal->wait_for(std::move(match), from, 20s);
}

Task<void> record_later(Journal* journal) {
  journal->record(2, EntryKind::Received, "", stanza("message", "x"));
  journal->record(2, EntryKind::Received, "", stanza("iq", "b"));
  co_return;
}

TEST(JournalTest, WaitWakesWhenAMatchingStanzaIsRecordedLater) {
  asio::io_context io;
  Journal journal;
  journal.record(1, EntryKind::Received, "", stanza("iq", "a"));
  std::optional<WaitResult> result;
  asio::co_spawn(io, wait_into(&journal, Match::tag("iq"), 1, &result),
                 ferrule::ferrobase::support::log_stray_exception{"journal-test-wait"});
  io.poll();
  EXPECT_FALSE(result) << "the wait must skip entries before `from`";
  asio::co_spawn(io, record_later(&journal), ferrule::ferrobase::support::log_stray_exception{"journal-test"});
  io.run_for(20s);
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error().message();
  EXPECT_EQ(attr_of(*(*result)->stanza, "id"), "b");
  EXPECT_EQ((*result)->index, 2u);
}

TEST(JournalTest, WaitThatFindsNothingListsTheJournal) {
  Journal journal;
  journal.record(1, EntryKind::Received, "", stanza("presence", "p"));
  journal.record(1, EntryKind::Closed, "client closed (code 1000)");
  const auto missing = testkit::support::run_task(wait(&journal, Match::iq("set"), 0, 0ms));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "waited in vain for a stanza <iq type=\"set\">; the journal holds:\n"
            "#0 conn 1 Received <presence id=\"p\"/>\n"
            "#1 conn 1 Closed client closed (code 1000)\n");
}

TEST(JournalTest, ReceivedListsOnlyMatchingStanzasFromClients) {
  Journal journal;
  journal.record(1, EntryKind::Received, "", stanza("iq", "a"));
  journal.record(1, EntryKind::Sent, "", stanza("iq", "b"));
  journal.record(1, EntryKind::Received, "", stanza("message", "c"));
  const auto iqs = journal.received(Match::tag("iq"));
  ASSERT_EQ(iqs.size(), 1u);
  EXPECT_EQ(attr_of(iqs[0], "id"), "a");
  EXPECT_EQ(journal.received().size(), 2u);
}

TEST(JournalTest, LimitDropsTheOldestAndIndexesGoOn) {
  Journal journal;
  journal.set_limit(2);
  for (int n = 0; n < 5; ++n) journal.record(1, EntryKind::Received, "", stanza("iq", std::to_string(n)));
  ASSERT_EQ(journal.entries().size(), 2u);
  EXPECT_EQ(journal.entries().front().index, 3u);
  EXPECT_EQ(attr_of(*journal.entries().back().stanza, "id"), "4");
  // A wait from a dropped index starts at the oldest entry kept.
  const auto found = testkit::support::run_task(wait(&journal, Match::tag("iq"), 1, 0ms));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->index, 3u);
}

}  // namespace
}  // namespace testkit::localservice
