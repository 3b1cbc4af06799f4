// Streaming page count over a generated multi-megabyte PDF, fed in the
// sender's 8 KiB chunks: throughput, and the most memory the counter held.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>

#include "src/pdf/page_count.h"
#include "src/pdf/page_counter.h"

namespace {

std::string object(int number, const std::string& body) {
  return std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}

// Many small page objects, a large embedded picture (incompressible bytes)
// and content streams: about `megabytes` MiB in all.
std::string generate_pdf(int megabytes, std::size_t picture_bytes) {
  std::mt19937 random(42);
  std::string pdf = "%PDF-1.7\n";
  pdf += object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string picture(picture_bytes, '\0');
  for (char& c : picture) c = static_cast<char>(random());
  pdf += object(4, "<< /Type /XObject /Subtype /Image /Length " + std::to_string(picture.size()) +
                       " >>\nstream\n" + picture + "\nendstream");
  int number = 10;
  int pages = 0;
  const std::string content(2000, 'q');
  while (pdf.size() < static_cast<std::size_t>(megabytes) << 20) {
    const int page = number;
    const int contents = number + 1;
    number += 2;
    pdf += object(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(contents) + " 0 R >>");
    pdf += object(contents, "<< /Length 2000 >>\nstream\n" + content + "\nendstream");
    ++pages;
  }
  pdf += object(2, "<< /Type /Pages /Count " + std::to_string(pages) + " >>");
  pdf += "%%EOF\n";
  return pdf;
}

void BM_StreamingPageCount(benchmark::State& state) {
  const std::string pdf = generate_pdf(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  constexpr std::size_t kChunk = 8192;
  std::size_t largest = 0;
  std::uint32_t pages = 0;
  for (auto _ : state) {
    orvo::pdf::PdfPageCounter counter;
    for (std::size_t at = 0; at < pdf.size(); at += kChunk) {
      counter.feed(std::string_view(pdf).substr(at, kChunk));
      largest = std::max(largest, counter.buffered());
    }
    pages = counter.finish().value_or(0);
    benchmark::DoNotOptimize(pages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pdf.size()));
  state.counters["file_MiB"] = static_cast<double>(pdf.size()) / (1 << 20);
  state.counters["max_buffered_KiB"] = static_cast<double>(largest) / 1024;
  state.counters["pages"] = pages;
}
// 16 and 64 MiB files with a 1 MiB picture; 32 MiB with a 6 MiB picture
// that is skipped as oversized.
BENCHMARK(BM_StreamingPageCount)->Args({16, 1 << 20})->Args({64, 1 << 20})->Args({32, 6 << 20})
    ->Unit(benchmark::kMillisecond);

void BM_InMemoryPageCount(benchmark::State& state) {
  const std::string pdf = generate_pdf(static_cast<int>(state.range(0)), 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(orvo::pdf::page_count(pdf));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pdf.size()));
}
BENCHMARK(BM_InMemoryPageCount)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
