// The item rules of the prompted input, as one table of typed lines.
#include "services/item_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm {
namespace {

Text T(const std::string& s) { return Text(reinterpret_cast<const Byte*>(s.data()), s.size()); }
std::string S(const Text& t) {
  return std::string(reinterpret_cast<const char*>(t.data()), t.size());
}

struct ItemCase {
  const char* line;
  bool acceptable;
  const char* item;
};

TEST(ItemRules, TableOfLines) {
  const ItemCase cases[] = {
      {"3", true, "3"},
      {"   3   ", true, "3"},
      {"\t\n 3", true, "3"},
      {"\"3\"", true, "3"},
      {"\"3", true, "3"},              // an unclosed quote runs to the end
      {"\"3\"   ", true, "3"},         // blanks after the closing quote
      {"\" 3, x \"", true, " 3, x "},  // blanks and commas inside quotes
      {"3,", false, "3"},              // a trailing comma refuses the line
      {"1,2", false, "1"},
      {"\"3\" x", false, "3"},  // anything after a closing quote
      {"\"3\"x", false, "3"},
      {"3 4", true, "3 4"},    // a blank inside the item stays
      {"a\"b", true, "a\"b"},  // a quote after the first character
      {"", true, ""},
      {"     ", true, ""},
      {"3\t", true, "3\t"},  // only blanks are dropped at the end
      {",", false, ""},
  };
  for (const ItemCase& c : cases) {
    Text item("junk");
    EXPECT_EQ(TakeItem(T(c.line), &item), c.acceptable) << "line [" << c.line << "]";
    EXPECT_EQ(S(item), c.item) << "line [" << c.line << "]";
  }
}

TEST(ItemRules, FullLineOfQuoteAndCharacters) {
  std::string line = "\"" + std::string(254, 'x');
  Text item;
  ASSERT_TRUE(TakeItem(T(line), &item));
  EXPECT_EQ(item.size(), 254u);
}

}  // namespace
}  // namespace kelm
