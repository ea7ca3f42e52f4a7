#include "report/numeric_prefix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/failures.h"
#include "support/plain_number.h"
#include "support/test_site.h"

namespace {

// The value, or nullopt when the conversion raises failure 13.
std::optional<double> value_of(std::string_view field) {
  try {
    return numeric_prefix_value(field, kTestSite);
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.number, 13) << "field '" << field << "'";
    return std::nullopt;
  }
}

struct Case {
  const char* field;
  std::optional<double> value;
};

TEST(NumericPrefix, RateFieldsAndTheirValues) {
  const Case cases[] = {
      {"123", 123}, {" 45", 45}, {"7  ", 7},   {"   ", 0},  {"", 0},      {"1 2", 12},
      {"-5 ", -5},  {"+5 ", 5},  {"- 5", -5},  {"--5", 0},  {"1.5", 1.5}, {".5 ", 0.5},
      {"12.", 12},  {"1..", 1},  {"1E2", 100}, {"2d1", 20}, {"5E ", 5},   {"E5 ", 0},
      {"12A", 12},  {"A12", 0},  {"1-2", 1},   {"1,5", 1},  {"&HF", 15},  {"&hA", 10},
      {"&17", 15},  {"&O7", 7},  {"&H ", 0},   {"&9 ", 0},  {"12%", 12},  {"12#", 12},
      {"5 !", 5},   {"%  ", {}}, {".5%", {}},  {"1.%", {}}, {"1E%", {}},  {".5&", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.field), c.value) << "field '" << c.field << "'";
}

TEST(NumericPrefix, BlanksAndSuffixesAroundTheNumber) {
  const Case cases[] = {
      // Tabs, line feeds and carriage returns are blanks inside a decimal number.
      {"\t9\n", 9},
      {"1\r2", 12},
      {"1 .", 1},
      {" . ", 0},
      {"1e-", 1},
      {"1D+", 1},
      {"9E9", 9e9},
      {"1 %", 1},
      {"-1%", -1},
      {"12&", 12},
      {"1 &", 1},
      {"-&", {}},  // a "&" after a number without digits
      {"E%", {}},
      {"5!%", 5},  // the suffix "!" ends the number; what follows is ignored
      // The radix form: no blank skipped after the "&", not even before a suffix.
      {"& %", 0},
      {"&H%", {}},
      {"&7%", 7},
      {"&-7", -7},
      {"&H-", 0},
      {"&&", {}},
      {"&O8", 0},
      {" &7", 7},
      // A carriage return is no blank before the "&": the decimal form meets the "&".
      {"\r&7", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.field), c.value) << "field '" << c.field << "'";
}

TEST(NumericPrefix, WholeNumberRangesOfTheTypeSuffixes) {
  // Longer texts than a rate field can hold, for the range limits themselves.
  EXPECT_EQ(value_of("32767%"), 32767);
  EXPECT_EQ(value_of("-32768%"), -32768);
  EXPECT_EQ(value_of("32768%"), std::nullopt);
  EXPECT_EQ(value_of("2147483647&"), 2147483647.0);
  EXPECT_EQ(value_of("-2147483648&"), -2147483648.0);
  EXPECT_EQ(value_of("2147483648&"), std::nullopt);
  EXPECT_EQ(value_of("&H7FFF%"), 32767);
  EXPECT_EQ(value_of("&H8000%"), std::nullopt);
}

TEST(NumericPrefix, AgreesWithAPlainReadingOnEveryShortFieldOfItsAlphabet) {
  // Every field of up to three characters from the characters the rules name.
  static const char kAlphabet[] = "0159+-.EeDd&HhOoFf8%#!, A\t\n\r\0";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::vector<std::string> fields{""};
  for (std::size_t length = 0; length < 3; ++length) {
    std::size_t from = fields.size();
    for (std::size_t i = 0; i < from; ++i)
      if (fields[i].size() == length)
        for (char c : alphabet) fields.push_back(fields[i] + c);
  }
  int differences = 0;
  for (const std::string& field : fields) {
    std::optional<double> expected = plain_number_reading(field);
    std::optional<double> got = value_of(field);
    if (got != expected && ++differences <= 10)
      ADD_FAILURE() << "field of " << field.size() << " bytes '" << field << "'";
  }
  EXPECT_EQ(differences, 0);
}

TEST(NumericPrefix, BlanksInsideAnExponent) {
  // Longer texts than a rate field holds: blanks after the letter, after the
  // sign and between the exponent's digits are skipped like any other.
  const Case cases[] = {
      {"1E+ 5", 1e5}, {"1E1 2", 1e12}, {"1E 2", 100},     {"1 E 2", 100},
      {"2D- 1", 0.2}, {"1e\t+5", 1e5}, {"1E+5 0", 1e50},  {"1E+ ", 1},
      {"1E 2%", {}},  {"1E 2 !", 100}, {"5d 1\r2", 5e12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_of(c.field), c.value) << "field '" << c.field << "'";
    EXPECT_EQ(plain_number_reading(c.field), c.value) << "the plain reading of '" << c.field << "'";
  }
}

// Every text of up to `longest` characters from `alphabet`.
std::vector<std::string> every_text(const std::string& alphabet, std::size_t longest) {
  std::vector<std::string> texts{""};
  for (std::size_t from = 0; from < texts.size(); ++from)
    if (texts[from].size() < longest)
      for (char c : alphabet) texts.push_back(texts[from] + c);
  return texts;
}

TEST(NumericPrefix, AgreesWithAPlainReadingOnLongerExponents) {
  // Five characters leave room for a mantissa, the letter, a sign, blanks
  // and digits of the exponent in every order.
  static const char kAlphabet[] = "15.Ed+- \t%";
  int differences = 0;
  for (const std::string& text : every_text(kAlphabet, 5)) {
    if (value_of(text) != plain_number_reading(text) && ++differences <= 10)
      ADD_FAILURE() << "text '" << text << "'";
  }
  EXPECT_EQ(differences, 0);
}

TEST(NumericPrefix, FieldEndsAtItsLastByte) {
  // A rate field is three bytes of its line: the bytes after it, which could
  // carry on its exponent, digits or suffix, are never read.
  static const char kAlphabet[] = "0159+-.EeDd&HhOoFf8%#!, A\t\n\r\0";
  const char* const kNext[] = {"5", "+5", "-1", " 7", "0", "%", "&", ".5", "E2"};
  int differences = 0;
  for (const std::string& field : every_text(std::string(kAlphabet, sizeof kAlphabet - 1), 3)) {
    std::optional<double> expected = plain_number_reading(field);
    for (const char* next : kNext) {
      const std::string line = field + next;
      if (value_of(std::string_view(line).substr(0, field.size())) != expected &&
          ++differences <= 10)
        ADD_FAILURE() << "field '" << field << "' before '" << next << "'";
    }
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
