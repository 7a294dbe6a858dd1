#include "common/json.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bj = boost::json;
using cvn::json::dump;
using cvn::json::dump_pretty;
using cvn::json::parse;

namespace {

bj::value must_parse(std::string_view text, const cvn::json::ParseOptions& opts = {}) {
  auto r = parse(text, opts);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
  return r ? std::move(*r) : bj::value();
}

std::vector<std::string> keys_of(const bj::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

TEST(JsonWriter, Numbers) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    bj::value v;
    const char* text;
  } cases[] = {
      {std::int64_t{0}, "0"},
      {std::int64_t{-5}, "-5"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-123.0, "-123.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e+21"},
      {-2.5e300, "-2.5e+300"},
      {1e-7, "0.0000001"},
      {1.5e-7, "0.00000015"},
      {1.5e-8, "1.5e-8"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.v), c.text) << c.text;
}

TEST(JsonWriter, DoublesReadBackExactlyAndStayDoubles) {
  // 238.20188140736326 is one of the values the library alone reads back
  // one step off.
  auto exact = must_parse("238.20188140736326");
  ASSERT_TRUE(exact.is_double());
  EXPECT_EQ(exact.get_double(), 238.20188140736326);

  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> ordinary(-1000, 1000);
  for (int i = 0; i < 20000; ++i) {
    double d;
    if (i % 2) {
      d = ordinary(rng);
    } else {
      const std::uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
    }
    const std::string text = dump(bj::value(d));
    auto back = parse(text);
    ASSERT_TRUE(back && back->is_double()) << text;
    ASSERT_EQ(back->get_double(), d) << text;
  }
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("nul\0here", 8), R"("nul\u0000here")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(bj::value(c.in)), c.out) << c.out;
    // Keys are written the same way, and both read back unchanged.
    bj::object o;
    o[c.in] = c.in;
    const std::string text = dump(o);
    EXPECT_EQ(text, fmt::format("{{{}:{}}}", c.out, c.out));
    EXPECT_EQ(must_parse(text), bj::value(o)) << text;
  }
}

TEST(JsonWriter, EscapesAnywhereInLongText) {
  // Long text is scanned a word at a time; every position must still be seen.
  struct Special {
    char c;
    std::string escaped;
  } specials[] = {{'\0', "\\u0000"}, {'\x1f', "\\u001f"}, {'\n', "\\n"},
                  {'"', "\\\""},    {'\\', "\\\\"},    {' ', " "},
                  {'!', "!"},          {'#', "#"},          {'[', "["},
                  {']', "]"},          {'\x7f', "\x7f"},     {'\xe9', "\xe9"}};
  for (const auto& sp : specials) {
    for (std::size_t pos = 0; pos < 24; ++pos) {
      std::string in(24, 'a');
      in[pos] = sp.c;
      const std::string expected =
          "\"" + std::string(pos, 'a') + sp.escaped + std::string(23 - pos, 'a') + "\"";
      ASSERT_EQ(dump(bj::value(in)), expected) << int(sp.c) << " at " << pos;
    }
  }
  // Mixed runs next to bytes at the edges of each test, against a plain
  // byte-by-byte escape.
  auto reference = [](const std::string& in) {
    std::string out = "\"";
    for (unsigned char c : in) {
      if (c == '"' || c == '\\') out += {'\\', static_cast<char>(c)};
      else if (c == '\n') out += "\\n";
      else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
      else out += static_cast<char>(c);
    }
    return out + "\"";
  };
  const char alphabet[] = {'a', '\0', '\x1f', ' ', '!', '"', '#', '\\', ']', '\n',
                           '\x7f', '\x80', '\xe9', '\xff'};
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1), length(0, 40);
  for (int i = 0; i < 3000; ++i) {
    std::string in(length(rng), 'a');
    for (char& c : in) c = alphabet[pick(rng)];
    ASSERT_EQ(dump(bj::value(in)), reference(in));
  }
}

TEST(JsonWriter, CompactKeepsInsertionOrder) {
  const char* text = R"({"b":1,"a":[true,false,null,{},[]],"c":{"z":"x","y":-1.5}})";
  EXPECT_EQ(dump(must_parse(text)), text);
}

TEST(JsonWriter, PrettyForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"3", "3"},
      {R"({"a":1})", "{\n  \"a\": 1\n}"},
      {R"({"a":[1,{"b":null,"c":[]}],"d":{},"e":"x"})",
       "{\n"
       "  \"a\": [\n"
       "    1,\n"
       "    {\n"
       "      \"b\": null,\n"
       "      \"c\": []\n"
       "    }\n"
       "  ],\n"
       "  \"d\": {},\n"
       "  \"e\": \"x\"\n"
       "}"},
      {"[[2.0]]", "[\n  [\n    2.0\n  ]\n]"},
  };
  for (const auto& c : cases) {
    const std::string pretty = dump_pretty(must_parse(c.in));
    EXPECT_EQ(pretty, c.out) << c.in;
    EXPECT_EQ(dump(must_parse(pretty)), dump(must_parse(c.in)));
  }
}

TEST(JsonParse, DepthLimit) {
  EXPECT_TRUE(parse(nested_arrays(128)).has_value());
  auto deep = parse(nested_arrays(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nested deeper than 128 levels");

  const cvn::json::ParseOptions shallow{.max_depth = 2};
  EXPECT_TRUE(parse(R"({"a":[1]})", shallow).has_value());
  EXPECT_FALSE(parse(R"({"a":[{}]})", shallow).has_value());
  EXPECT_FALSE(parse(R"([[[1]]])", shallow).has_value());
}

TEST(JsonParse, MalformedTextFails) {
  const char* bad[] = {"", "   ", "{", "[1,]", "{\"a\":1,}", "{} x", "[1] [2]", "nul",
                       "// c\n1", "'a'", "{a:1}", "01", "\"\xff\""};
  for (const char* text : bad) {
    auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with("invalid JSON at byte ")) << r.error();
  }
  EXPECT_EQ(parse("{\"a\":1,\n \"b\" 2}").error(), "invalid JSON at byte 13: syntax error");
  EXPECT_EQ(parse("{} x").error(), "invalid JSON at byte 3: extra data");
}

TEST(JsonParse, NumberKinds) {
  auto v = must_parse(R"([1,-1,18446744073709551615,1.0,1e2,-0.5])");
  const auto& a = v.get_array();
  EXPECT_TRUE(a[0].is_int64());
  EXPECT_TRUE(a[1].is_int64());
  EXPECT_TRUE(a[2].is_uint64());
  EXPECT_TRUE(a[3].is_double());
  EXPECT_EQ(a[4], bj::value(100.0));
  EXPECT_EQ(a[5], bj::value(-0.5));
}

TEST(JsonParse, DuplicateKeys) {
  const cvn::json::ParseOptions refuse{.refuse_duplicate_keys = true};
  struct Case {
    const char* text;
    const char* key;  // nullptr: accepted
  } cases[] = {
      {R"({"a":1,"a":2})", "a"},
      {R"({"o":{"x":1,"x":2}})", "x"},
      {R"({"a":{"x":1},"a":2})", "a"},
      {R"([1,{"k":[{"z":0,"z":0}]}])", "z"},
      // The first repeat in the text is named, not the first object closed.
      {R"({"b":1,"b":2,"a":{"x":1,"x":2}})", "b"},
      {R"({"k\u0065y":1,"key":2})", "key"},
      {R"({"a":1,"b":2})", nullptr},
      {R"([{"a":1},{"a":2}])", nullptr},
      {R"({"a":{"a":{"a":1}}})", nullptr},
      {R"({})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text, refuse);
    if (c.key) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), fmt::format("duplicate field `{}`", c.key));
    } else {
      EXPECT_TRUE(r.has_value()) << c.text;
    }
    // Without refusal every case is accepted.
    EXPECT_TRUE(parse(c.text).has_value()) << c.text;
  }
}

TEST(JsonParse, AcceptedDuplicateKeepsFirstPlaceAndLastValue) {
  auto v = must_parse(R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(keys_of(v.get_object()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(v.get_object().at("a"), bj::value(3));
}

TEST(JsonEqual, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"0", "-0.0", false},
      {"1.5", "1.5", true},
      {"9223372036854775807", "9223372036854775807", true},
      {"null", "false", false},
      {"\"1\"", "1", false},
      {"[]", "{}", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {R"({"a":1,"b":[1,{"c":2}]})", R"({"b":[1,{"c":2}],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {R"({"a":{"x":1}})", R"({"a":{"x":1.0}})", false},
  };
  for (const auto& c : cases) {
    const auto a = must_parse(c.a);
    const auto b = must_parse(c.b);
    EXPECT_EQ(cvn::json::deep_equal(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(cvn::json::deep_equal(b, a), c.equal) << c.b << " vs " << c.a;
  }
  // The same number held as int64 and as uint64.
  EXPECT_TRUE(cvn::json::deep_equal(bj::value(std::int64_t{5}), bj::value(std::uint64_t{5})));
  EXPECT_FALSE(cvn::json::deep_equal(bj::value(std::int64_t{-1}),
                                     bj::value(std::numeric_limits<std::uint64_t>::max())));
}

TEST(JsonErase, Orders) {
  const auto base = must_parse(R"({"a":1,"b":2,"c":3,"d":4})").get_object();
  using Keys = std::vector<std::string>;
  struct Case {
    bool stable;
    const char* key;
    bool removed;
    Keys after;
  } cases[] = {
      {true, "b", true, {"a", "c", "d"}},
      {false, "b", true, {"a", "d", "c"}},
      {true, "a", true, {"b", "c", "d"}},
      {false, "a", true, {"d", "b", "c"}},
      {true, "d", true, {"a", "b", "c"}},
      {false, "d", true, {"a", "b", "c"}},
      {true, "x", false, {"a", "b", "c", "d"}},
      {false, "x", false, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    auto o = base;
    const bool removed =
        c.stable ? cvn::json::stable_erase(o, c.key) : cvn::json::swap_erase(o, c.key);
    EXPECT_EQ(removed, c.removed) << c.key;
    EXPECT_EQ(keys_of(o), c.after) << (c.stable ? "stable " : "swap ") << c.key;
    // Lookups still work after the move.
    for (const auto& k : c.after) EXPECT_EQ(o.at(k), base.at(k)) << k;
  }
}

TEST(JsonReaders, DefaultOnAbsenceOrWrongKind) {
  const auto v = must_parse(
      R"({"s":"text","b":true,"i":-3,"u":18446744073709551615,"d":2.5,"o":{"k":1},"a":[1]})");
  const auto& o = v.get_object();
  using namespace cvn::json;

  EXPECT_EQ(read_string(o, "s"), "text");
  EXPECT_EQ(read_string(o, "i", "dflt"), "dflt");
  EXPECT_EQ(read_string(o, "missing", "dflt"), "dflt");

  EXPECT_TRUE(read_bool(o, "b"));
  EXPECT_TRUE(read_bool(o, "s", true));
  EXPECT_FALSE(read_bool(o, "missing"));

  EXPECT_EQ(read_int(o, "i"), -3);
  EXPECT_EQ(read_int(o, "u", 9), 9);  // does not fit
  EXPECT_EQ(read_int(o, "d", 9), 9);
  EXPECT_EQ(read_int(o, "s", 9), 9);

  EXPECT_EQ(read_double(o, "d"), 2.5);
  EXPECT_EQ(read_double(o, "i"), -3.0);
  EXPECT_EQ(read_double(o, "u"), 18446744073709551615.0);
  EXPECT_EQ(read_double(o, "b", 1.25), 1.25);

  ASSERT_NE(read_object(o, "o"), nullptr);
  EXPECT_EQ(read_object(o, "o")->at("k"), bj::value(1));
  EXPECT_EQ(read_object(o, "a"), nullptr);
  ASSERT_NE(read_array(o, "a"), nullptr);
  EXPECT_EQ(read_array(o, "a")->size(), 1u);
  EXPECT_EQ(read_array(o, "missing"), nullptr);
}
