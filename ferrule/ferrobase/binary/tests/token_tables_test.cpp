// Pins every entry of the token dictionaries against the reference copy in
// tests/data/token_dictionaries.txt: the dictionaries are part of the
// service's protocol, and one changed letter breaks every frame that uses
// the entry.
#include "ferrule/ferrobase/binary/src/token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "testkit/support/file_io.h"

namespace ferrule::ferrobase::binary {
namespace {

struct Entry {
  std::string table;  // "single", "dict0" .. "dict3"
  std::size_t index = 0;
  std::string text;   // the text, or a {role} marker
  int line = 0;
};

std::vector<Entry> read_reference() {
  const std::filesystem::path reference = std::filesystem::path(ORVO_TEST_DATA_DIR) / "token_dictionaries.txt";
  std::istringstream in(testkit::support::read_file(reference));
  std::vector<Entry> entries;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    Entry entry;
    entry.line = number;
    fields >> entry.table >> entry.index;
    fields.get();  // the one space before the text
    std::getline(fields, entry.text);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string_view code_text(const Entry& entry) {
  if (entry.table == "single") return token::kSingleByteTokens.at(entry.index);
  const auto dictionary = static_cast<std::size_t>(entry.table.back() - '0');
  return token::kDoubleByteTokens.at(dictionary).at(entry.index);
}

bool is_host_name(std::string_view text) {
  if (text.empty() || text.find('.') == std::string_view::npos) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  }
  return true;
}

// An entry that the service's deployment fixes: checked for what it must be.
void expect_role(const Entry& entry, std::string_view text) {
  const std::string_view role = entry.text;
  if (role == "{user-server}") {
    EXPECT_EQ(text, jid::kUserServer);
  } else if (role == "{group-server}") {
    EXPECT_EQ(text, jid::kGroupServer);
  } else if (role == "{host}") {
    EXPECT_TRUE(is_host_name(text)) << text;
  } else if (role.starts_with("{https-url ")) {
    const std::string_view path = role.substr(11, role.size() - 12);
    EXPECT_TRUE(text.starts_with("https://")) << text;
    EXPECT_TRUE(text.ends_with(path)) << text;
    EXPECT_TRUE(is_host_name(text.substr(8, text.size() - 8 - path.size()))) << text;
  } else if (role.starts_with("{api-key ")) {
    const auto length = std::stoul(std::string(role.substr(9)));
    EXPECT_EQ(text.size(), length);
    for (const char c : text) EXPECT_TRUE(c > 0x20 && c < 0x7F) << text;
  } else {
    ADD_FAILURE() << "unknown role " << role;
  }
}

TEST(TokenTables, EveryEntryMatchesTheReferenceCopy) {
  const auto entries = read_reference();
  ASSERT_EQ(entries.size(), 235u + 4 * 256u);

  std::set<std::pair<std::string, std::size_t>> seen;
  for (const Entry& entry : entries) {
    SCOPED_TRACE("token_dictionaries.txt line " + std::to_string(entry.line));
    ASSERT_TRUE(seen.emplace(entry.table, entry.index).second) << "listed twice";
    ASSERT_TRUE(entry.table == "single" || (entry.table.size() == 5 && entry.table.starts_with("dict") &&
                                            entry.table[4] >= '0' && entry.table[4] <= '3'))
        << entry.table;
    if (entry.table == "single") {
      ASSERT_TRUE(entry.index >= 1 && entry.index <= 235);
    }
    ASSERT_LE(entry.index, 255u);

    const std::string_view text = code_text(entry);
    if (entry.text.starts_with('{')) {
      expect_role(entry, text);
    } else {
      EXPECT_EQ(text, entry.text) << entry.table << ' ' << entry.index;
    }
    // The lookup table answers with this very entry.
    const auto found = token::find(text);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(found->is_double_byte, entry.table != "single") << text;
    EXPECT_EQ(found->index, entry.index) << text;
    if (found->is_double_byte) {
      EXPECT_EQ(found->dictionary, entry.table.back() - '0') << text;
    }
  }
  EXPECT_TRUE(token::kSingleByteTokens[0].empty());
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
