// Parsing a known text must not allocate: stanza readers parse a tag or an
// attribute for every received stanza. This binary replaces the global
// operator new to count the allocations made on the test's own thread.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/stanza/call_vocabulary.h"
#include "ferrule/ferrobase/src/stanza/dirty_kind.h"
#include "ferrule/ferrobase/src/stanza/message_attr_index.h"
#include "ferrule/ferrobase/src/stanza/message_vocabulary.h"
#include "ferrule/ferrobase/src/stanza/privacy_vocabulary.h"
#include "ferrule/ferrobase/src/stanza/stanza_kinds.h"

namespace {
thread_local std::size_t allocations_on_this_thread = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++allocations_on_this_thread;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace ferrule::ferrobase::stanza {
namespace {

// Long enough that no small-string buffer can hold it.
constexpr std::string_view kLongUnknown = "a_text_that_is_in_no_table_and_is_long_enough_to_allocate";

template <typename Body>
std::size_t allocations_during(Body&& body) {
  const auto before = allocations_on_this_thread;
  body();
  return allocations_on_this_thread - before;
}

TEST(ParseAllocation, KnownTextsParseWithoutAllocating) {
  std::size_t parsed = 0;
  const auto count = allocations_during([&] {
    for (const auto text : VocabularyTable<NotificationType>::kTexts)
      parsed += parse_closed<NotificationType>(text).has_value();
    for (const auto text : VocabularyTable<StanzaTag>::kTexts)
      parsed += parse_closed<StanzaTag>(text).has_value();
    for (const auto text : VocabularyTable<CallActionTag>::kTexts)
      parsed += call::action_from_tag(text).has_value();
    for (const auto text : VocabularyTable<EncMediaTypeName>::kTexts)
      parsed += !EncMediaType::parse(text).is_other();
    for (const auto text : VocabularyTable<PrivacyValueName>::kTexts)
      parsed += !PrivacyValue::parse(text).is_other();
    for (const auto text : VocabularyTable<DirtyKindName>::kTexts)
      parsed += !DirtyKind::parse(text).is_other();
    const std::string_view names[] = {"id", "from", "participant", "unknown_name"};
    parsed += MessageAttrIndex::of(names).position(MessageAttr::Participant).has_value();
  });
  EXPECT_EQ(count, 0U);
  EXPECT_EQ(parsed, 27U + 15U + 14U + 30U + 8U + 4U + 1U);
}

TEST(ParseAllocation, MeterSeesUnknownTexts) {
  // The counter itself works: keeping a long unknown text allocates.
  const auto count = allocations_during([] {
    const auto other = EncMediaType::parse(kLongUnknown);
    EXPECT_EQ(other.text(), kLongUnknown);
  });
  EXPECT_GE(count, 1U);
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
