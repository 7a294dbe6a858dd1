#include "brain/workflow/number_reading.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace cvn::workflow {
namespace {

namespace bj = boost::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(JsNumberTest, ReadsLikeNumber) {
  struct Case {
    const char* json;
    double expect;
  };
  const Case cases[] = {
      // white space, empty, null, booleans
      {R"(" 42 ")", 42}, {R"("\t\u00a0\u2003 7\u3000\ufeff")", 7}, {R"("")", 0}, {R"("   ")", 0},
      {"null", 0}, {"true", 1}, {"false", 0},
      // arrays
      {"[7]", 7}, {"[[7]]", 7}, {"[]", 0}, {"[[]]", 0}, {"[1, 2]", kNaN}, {R"([" 3 "])", 3}, {"{}", kNaN},
      // decimals
      {R"("1e3")", 1000}, {R"(".5")", 0.5}, {R"("5.")", 5}, {R"("+1.5E-1")", 0.15}, {R"("007")", 7},
      {R"("1e400")", kInf}, {R"("-1e400")", -kInf}, {R"("1e-400")", 0},
      {R"("1_000")", kNaN}, {R"("12px")", kNaN}, {R"("1e")", kNaN}, {R"("--1")", kNaN}, {R"("abc")", kNaN},
      {R"(".")", kNaN}, {R"("1.2.3")", kNaN}, {R"("+")", kNaN}, {R"("1 2")", kNaN},
      // hexadecimal
      {R"("0x1F")", 31}, {R"("0X1f")", 31}, {R"("0x+1F")", 31}, {R"("0x-1F")", kNaN}, {R"("0x")", kNaN},
      {R"("0x+")", kNaN}, {R"("0xG")", kNaN}, {R"("-0x10")", kNaN},
      {R"("0xffffffffffffffffffffffffffffffff")", 340282366920938463463374607431768211455.0},
      {R"("0x100000000000000000000000000000000")", kNaN},
      // infinity spellings
      {R"("Infinity")", kInf}, {R"("+Infinity")", kInf}, {R"("-Infinity")", -kInf}, {R"("infinity")", kNaN},
      {R"("inf")", kNaN}, {R"("INFINITY")", kNaN},
      // digits of other scripts
      {R"("\uff11\uff12")", kNaN}, {R"("\u0661")", kNaN},
      // numbers
      {"12", 12}, {"-2.5", -2.5}, {"18446744073709551615", 18446744073709551615.0},
  };
  for (const auto& c : cases) {
    const auto got = json_to_js_number(bj::parse(c.json));
    if (std::isnan(c.expect)) {
      EXPECT_TRUE(std::isnan(got.value)) << c.json << " gave " << got.value;
      EXPECT_FALSE(got.is_number) << c.json;
    } else {
      EXPECT_EQ(got.value, c.expect) << c.json;
      EXPECT_TRUE(got.is_number) << c.json;
    }
  }
  const auto minus_zero = json_to_js_number(bj::value("-0"));
  EXPECT_EQ(minus_zero.value, 0);
  EXPECT_TRUE(std::signbit(minus_zero.value));
}

TEST(ValueOrderTest, NumbersByValueEverythingElseByText) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {R"("9")", R"("10")", -1},      {R"("apple")", R"("banana")", -1}, {"5", R"("abc")", -1},
      {"null", "1", -1},              {R"("b")", R"("a")", 1},           {"2", R"("2.0")", 0},
      {R"("ab")", R"("abc")", -1},    {R"("\u00e9")", R"("z")", 1},      {R"("\uffff")", R"("\ud83d\ude00")", -1},
      {"[1]", "[0]", 1},              {"{}", R"("[object")", 1},
  };
  for (const auto& c : cases) {
    const int got = compare_json_values(bj::parse(c.a), bj::parse(c.b));
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(ValueOrderTest, FormText) {
  EXPECT_EQ(json_value_form_text(bj::parse("null")), "");
  EXPECT_EQ(json_value_form_text(bj::parse(R"("a b")")), "a b");
  EXPECT_EQ(json_value_form_text(bj::parse(R"({"a":[1,true]})")), R"({"a":[1,true]})");
  EXPECT_EQ(json_value_form_text(bj::parse("false")), "false");
}

}  // namespace
}  // namespace cvn::workflow
