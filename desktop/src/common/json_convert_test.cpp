#include "common/json_convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace bj = boost::json;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(JsonConvert, Truthiness) {
  struct Case {
    bj::value v;
    bool truthy;
  } cases[] = {
      {nullptr, false},
      {false, false},
      {true, true},
      {std::int64_t{0}, false},
      {std::uint64_t{0}, false},
      {std::int64_t{-1}, true},
      {0.0, false},
      {-0.0, false},
      {kNaN, false},
      {0.5, true},
      {-kInf, true},
      {"", false},
      {" ", true},
      {"0", true},
      {"false", true},
      {bj::array(), true},
      {bj::object(), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cvn::json_value_is_truthy(c.v), c.truthy) << bj::serialize(c.v);
}

TEST(JsonConvert, ToF64) {
  struct Case {
    bj::value v;
    double expected;  // NaN: expect NaN
  } cases[] = {
      {nullptr, 0},
      {true, 1},
      {false, 0},
      {std::int64_t{-7}, -7},
      {std::uint64_t{9007199254740993ULL}, 9007199254740992.0},  // nearest double
      {2.5, 2.5},
      {"", 0},
      {"   ", 0},
      {"\t\n\u00a0\u3000", 0},  // all Unicode white space
      {"  42  ", 42},
      {"\u2003-1.5e3\u2029", -1500},
      {"+.5", 0.5},
      {"5.", 5},
      {"1E-2", 0.01},
      {"007", 7},
      {"infinity", kInf},
      {"INF", kInf},
      {"-inf", -kInf},
      {"+Infinity", kInf},
      {"nan", kNaN},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0},
      {"0.000001e-400", 0},
      {"123456789e-400", 0},
      {"0x10", kNaN},
      {"1,000", kNaN},
      {"1_000", kNaN},
      {"12px", kNaN},
      {"1e", kNaN},
      {"1e+", kNaN},
      {".", kNaN},
      {"-", kNaN},
      {"infinit", kNaN},
      {"nan(1)", kNaN},
      {"1 2", kNaN},
      {bj::array(), kNaN},
      {bj::array{1}, kNaN},
      {bj::object(), kNaN},
  };
  for (const auto& c : cases) {
    const double got = cvn::json_value_to_f64(c.v);
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(got)) << bj::serialize(c.v) << " gave " << got;
    else
      EXPECT_EQ(got, c.expected) << bj::serialize(c.v);
  }
}

TEST(JsonConvert, ToJsString) {
  struct Case {
    bj::value v;
    std::string text;
  } cases[] = {
      {nullptr, ""},
      {true, "true"},
      {false, "false"},
      {"as is \"x\"", "as is \"x\""},
      {std::int64_t{-42}, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {-0.0, "0"},
      {2.0, "2"},
      {123.0, "123"},
      {1.5, "1.5"},
      {-0.25, "-0.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1000000000000000"},
      {1e21, "1000000000000000000000"},
      {-1.5e16, "-15000000000000000"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {bj::array(), ""},
      {bj::array{nullptr, 1, bj::array{2, 3}}, ",1,2,3"},
      {bj::array{"a", true, 1.5, bj::array()}, "a,true,1.5,"},
      {bj::array{bj::object()}, "[object Object]"},
      {bj::object{{"a", 1}}, "[object Object]"},
      {bj::object(), "[object Object]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cvn::json_value_to_js_string(c.v), c.text) << bj::serialize(c.v);
}

TEST(JsonConvert, ToJsStringOrEmptyAndAsString) {
  struct Case {
    bj::value v;
    std::string or_empty;
    std::string as_string;
  } cases[] = {
      {nullptr, "", ""},
      {false, "", ""},
      {true, "true", ""},
      {std::int64_t{0}, "", ""},
      {std::int64_t{5}, "5", ""},
      {kNaN, "", ""},
      {2.5, "2.5", ""},
      {"", "", ""},
      {"0", "0", "0"},
      {" ", " ", " "},
      {bj::array(), "", ""},
      {bj::array{1, 2}, "1,2", ""},
      {bj::object(), "[object Object]", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cvn::json_value_to_js_string_or_empty(c.v), c.or_empty) << bj::serialize(c.v);
    EXPECT_EQ(cvn::json_value_as_string(c.v), c.as_string) << bj::serialize(c.v);
  }
}
