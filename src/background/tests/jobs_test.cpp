#include "src/background/jobs.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "src/time/local_day.h"
#include "testkit/support/file_io.h"
#include "testkit/support/temp_dir.h"

namespace orvo::background {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CountingRepaint : public framework::shell::RepaintTarget {
 public:
  void request_repaint() override { ++repaints; }
  void request_repaint_after(std::chrono::nanoseconds) override {}
  std::atomic<int> repaints{0};
};

TEST(ReplyChannel, DeliversInOrderAndDropsAfterTheReceiverIsGone) {
  auto [sender, receiver] = reply_channel<int>();
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(sender.send(2));
  EXPECT_EQ(receiver.try_receive(), 1);
  EXPECT_EQ(receiver.try_receive(), 2);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(3)) << "a closed channel drops the outcome without failing";
}

TEST(JobThread, NamedThreadSendsItsOutcomeAndWakesTheWindow) {
  framework::shell::Waker waker;
  auto target = std::make_shared<CountingRepaint>();
  waker.attach(target);
  auto [sender, receiver] = reply_channel<std::string>();
  std::thread thread = start_job_thread<std::string>(
      "app-lock",
      [] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
      },
      sender, waker);
  thread.join();
  EXPECT_EQ(receiver.try_receive(), "app-lock");
  EXPECT_EQ(target->repaints.load(), 1);
}

TEST(JobThread, GeolocationDeliversAnErrorOutcomeAndWakes) {
  framework::shell::Waker waker;
  auto target = std::make_shared<CountingRepaint>();
  waker.attach(target);
  auto [sender, receiver] = reply_channel<LocationOutcome>();
  start_geolocation_thread(sender, waker).join();
  const auto outcome = receiver.try_receive();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), "the location service is unavailable");
  EXPECT_EQ(target->repaints.load(), 1);
}

TEST(Slots, ResultSlotReplacesAndOnceCellKeepsTheFirst) {
  ResultSlot<int> slot;
  slot.replace(1);
  slot.replace(2);
  EXPECT_EQ(slot.take(), 2);
  EXPECT_EQ(slot.take(), std::nullopt);
  OnceCell<int> cell;
  EXPECT_TRUE(cell.set(5));
  EXPECT_FALSE(cell.set(6));
  EXPECT_EQ(cell.get(), 5);
}

TEST(ClockFormatThread, ComputesTheFormatOfTheUsersTimeLocale) {
  start_clock_format_thread().join();
  // The format the thread fixed for the process is the one the user's time
  // locale writes times in (the C locale, "%H:%M:%S", when none is set).
  std::string time_format = "%H:%M:%S";
  if (const locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
      locale != static_cast<locale_t>(nullptr)) {
    time_format = nl_langinfo_l(T_FMT, locale);
    freelocale(locale);
  }
  EXPECT_EQ(time::clock_format(), time::clock_format_of(time_format)) << time_format;
}

TEST(PdfCount, SizeLimitIsExactly64MiB) {
  const testkit::support::TempDir dir("orvo-jobs");
  const std::string pdf = "1 0 obj << /Type /Pages /Count 4 >> endobj\n";
  const fs::path at_limit = dir / "at_limit.pdf";
  testkit::support::write_file(at_limit, pdf);
  fs::resize_file(at_limit, kPdfCountLimit);  // padded with zero bytes
  EXPECT_EQ(count_pdf_file(at_limit), 4u);
  fs::resize_file(at_limit, kPdfCountLimit + 1);
  EXPECT_EQ(count_pdf_file(at_limit), std::nullopt);
  EXPECT_EQ(count_pdf_file(dir / "missing.pdf"), std::nullopt);

  auto cell = std::make_shared<OnceCell<std::optional<std::uint32_t>>>();
  fs::resize_file(at_limit, pdf.size());
  int repaints = 0;
  start_pdf_count_thread(at_limit, cell, [&repaints] { ++repaints; }).join();
  EXPECT_EQ(cell->get(), std::optional<std::optional<std::uint32_t>>(4u));
  EXPECT_EQ(repaints, 1);

  auto empty_cell = std::make_shared<OnceCell<std::optional<std::uint32_t>>>();
  start_pdf_count_thread(dir / "missing.pdf", empty_cell, [&repaints] { ++repaints; }).join();
  EXPECT_EQ(empty_cell->get(), std::optional<std::optional<std::uint32_t>>(std::in_place, std::nullopt));
  EXPECT_EQ(repaints, 1) << "no count, no repaint";
}

TEST(GifPreview, SafeFileNames) {
  EXPECT_EQ(preview_file_name("ab-c.d"), "ab_c_d.jpg");
  EXPECT_EQ(safe_file_token("\xC3\xA9t\xC3\xA9"), "_t_") << "one underscore per character";
  EXPECT_EQ(preview_address("x/y"), "bytes://klipy/x_y");
}

}  // namespace
}  // namespace orvo::background
