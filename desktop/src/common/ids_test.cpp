#include "common/ids.hpp"

#include <algorithm>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace cvn::common {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(Clock, TimesBefore1970ReadAsZero) {
  EXPECT_EQ(unix_millis(system_clock::time_point{} - milliseconds(1)), 0u);
  EXPECT_EQ(unix_millis(system_clock::time_point{} - std::chrono::hours(24 * 365)), 0u);
  EXPECT_EQ(format_base36(unix_millis(system_clock::time_point{} - milliseconds(5))), "0");
  // Sub-millisecond remainders are cut, not rounded.
  EXPECT_EQ(unix_millis(system_clock::time_point{} + std::chrono::microseconds(1999)), 1u);
  EXPECT_EQ(unix_millis(system_clock::time_point{} + milliseconds(1'700'000'000'123)),
            1'700'000'000'123u);
}

TEST(Clock, NowIsAfter2020) { EXPECT_GT(now_unix_millis(), 1'577'836'800'000u); }

TEST(Base36, WritesDigits) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},    {9, "9"},    {10, "a"},   {35, "z"},
      {36, "10"},  {1295, "zz"}, {1296, "100"},
      {UINT64_MAX, "3w5e11264sgsf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_base36(value), text) << value;
  const std::string now = format_now_base36();
  EXPECT_GE(now.size(), 8u);
  EXPECT_TRUE(std::all_of(now.begin(), now.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  }));
}

TEST(UuidV4, ShapeVersionAndVariant) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(PrefixedId, PrefixThenVersion7Uuid) {
  const std::regex shape("wake_[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::uint64_t before = now_unix_millis();
  const std::string id = new_prefixed_id("wake");
  const std::uint64_t after = now_unix_millis();
  ASSERT_TRUE(std::regex_match(id, shape)) << id;
  // The first 48 bits are the creation time in milliseconds.
  const std::string hex = id.substr(5, 8) + id.substr(14, 4);
  const std::uint64_t ms = std::stoull(hex, nullptr, 16);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_EQ(new_prefixed_id("").front(), '_');
}

TEST(PrefixedId, OrderOfIssueIsSortOrderAcrossThreads) {
  std::mutex m;
  std::vector<std::string> issued;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::lock_guard lock(m);  // makes the order of issue observable
        issued.push_back(new_prefixed_id("run"));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(issued.size(), 16000u);
  EXPECT_TRUE(std::is_sorted(issued.begin(), issued.end()));
  EXPECT_EQ(std::set<std::string>(issued.begin(), issued.end()).size(), issued.size());
}

TEST(UuidV7Generator, StaysOrderedWhenTheClockStepsBackOrStandsStill) {
  UuidV7Generator gen;
  std::vector<std::string> ids;
  for (std::uint64_t ms : {1000u, 1000u, 1000u, 999u, 5u, 1001u, 1001u, 2000u})
    ids.push_back(gen.next(ms));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  // A clock behind the last id keeps the last millisecond.
  EXPECT_EQ(ids[4].substr(0, 13), ids[0].substr(0, 13));
  EXPECT_EQ(ids[7].substr(0, 8) + ids[7].substr(9, 4), "0000000007d0");
}

TEST(RandomString, LengthAlphabetAndSpread) {
  EXPECT_EQ(random_string(0), "");
  const std::string s = random_string(36 * 400);
  ASSERT_EQ(s.size(), 36u * 400);
  std::array<int, 36> counts{};
  for (char c : s) {
    const bool digit = c >= '0' && c <= '9';
    ASSERT_TRUE(digit || (c >= 'a' && c <= 'z')) << c;
    ++counts[digit ? c - '0' : c - 'a' + 10];
  }
  // Each symbol near its share of 400: catches a short or stuck alphabet.
  for (int n : counts) EXPECT_GT(n, 200);
  EXPECT_NE(random_string(32), random_string(32));
}

TEST(RandomBase36, AppendsLowercaseLettersAndDigits) {
  std::string id = "c_";
  random_base36_chars(id, 8);
  ASSERT_EQ(id.size(), 10u);
  EXPECT_TRUE(id.starts_with("c_"));
  for (char c : id.substr(2)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << id;
}

}  // namespace
}  // namespace cvn::common
