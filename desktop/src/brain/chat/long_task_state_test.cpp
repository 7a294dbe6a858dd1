#include "brain/chat/long_task_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "brain/brain_test_util.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

namespace bj = boost::json;
using cvn::test::J;

struct LongTaskStore : ::testing::Test, brain::test::BrainFixture {
  bj::value index() { return store::read_local_store_value(brain->store(), "longtaskIndex"); }
  void put(std::string_view key, std::string_view json) { store::write_local_store_value(brain->store(), key, J(json)); }
};

TEST(LongTaskRecord, ReadsLenientlyAndRefusesWrongTypes) {
  // Only a goal: every other key takes its missing value.
  const auto small = long_task_from_json(J(R"({"goal":"Ship it","unknown":[1]})"));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->version, 1u);
  EXPECT_EQ(small->goal, "Ship it");
  EXPECT_EQ(small->status, LongTaskStatus::running);
  EXPECT_TRUE(small->rounds.empty());
  EXPECT_EQ(small->spent_euro, 0.0);

  // A spend the program wrote as null (it was not finite) still loads.
  EXPECT_TRUE(long_task_from_json(J(R"({"spentEuro":null,"rounds":[{"round":1,"spentEuro":null}]})")));

  for (const char* bad : {R"({"status":"stopped"})", R"({"status":1})", R"({"rounds":[{"round":-1}]})",
                          R"({"attempts":{"st-r1":"2"}})", R"({"goal":7})", R"([1,2])", "null"}) {
    EXPECT_FALSE(long_task_from_json(J(bad))) << bad;
  }
}

TEST(LongTaskRecord, WritesKeysInOrderAndNullForANonFiniteSpend) {
  auto s = new_long_task_state("Goal", {"fast"}, 1000);
  s.spent_euro = std::numeric_limits<double>::infinity();
  s.pause_reason = "budget";
  const auto v = long_task_to_json(s);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "goal", "constraints", "verified", "remaining", "rounds",
                                            "attempts", "failedSubtasks", "spentEuro", "modelCalls",
                                            "modelCallsTruncated", "status", "pauseReason", "createdMs", "updatedMs"}));
  EXPECT_TRUE(v.as_object().at("spentEuro").is_null());
  EXPECT_EQ(v.as_object().at("createdMs"), 1000);
  // And it reads back (with the spend as missing).
  const auto back = long_task_from_json(v);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pause_reason, "budget");
  EXPECT_EQ(back->constraints, (std::vector<std::string>{"fast"}));
}

TEST_F(LongTaskStore, SavingKeepsTheIndexOfOpenTasks) {
  auto s = new_long_task_state("g", {}, 1);
  // A value that is not an array is replaced.
  put("longtaskIndex", R"({"x":1})");
  save_long_task(*brain, "c_a", s);
  EXPECT_EQ(index(), J(R"(["c_a"])"));

  put("longtaskIndex", R"(["c_a", 5, "c_b", "c_a"])");
  s.status = LongTaskStatus::paused;
  save_long_task(*brain, "c_a", s);  // moved to the end, non-texts dropped
  EXPECT_EQ(index(), J(R"(["c_b","c_a"])"));

  s.status = LongTaskStatus::done;
  save_long_task(*brain, "c_a", s);
  EXPECT_EQ(index(), J(R"(["c_b"])"));
  const auto loaded = load_long_task(*brain, "c_a");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, s);
}

TEST_F(LongTaskStore, TwoTasksSavedAtTheSameMomentStayIndexed) {
  const auto s = new_long_task_state("g", {}, 1);
  for (int round = 0; round < 25; ++round) {
    put("longtaskIndex", "[]");
    const std::string a = "c_a" + std::to_string(round);
    const std::string b = "c_b" + std::to_string(round);
    std::thread t1([&] { save_long_task(*brain, a, s); });
    std::thread t2([&] { save_long_task(*brain, b, s); });
    t1.join();
    t2.join();
    const auto ids = index().as_array();
    ASSERT_EQ(ids.size(), 2u) << json::dump(index());
    EXPECT_TRUE((ids[0] == bj::value(a) && ids[1] == bj::value(b)) || (ids[0] == bj::value(b) && ids[1] == bj::value(a)));
  }
}

TEST_F(LongTaskStore, StateMessage) {
  EXPECT_FALSE(long_task_state_message(*brain, "c_1"));
  put("longtask:c_1", R"({"goal":"g","status":"stopped"})");
  EXPECT_FALSE(long_task_state_message(*brain, "c_1"));  // does not load

  const std::string g200(200, 'a');
  const std::string g250(250, 'b');
  put("longtask:c_1", R"({"goal":"  )" + g200 + R"(  ","status":"paused","pauseReason":"budget","spentEuro":1.5,
                         "rounds":[{"round":1}],"verified":[{"summary":"x"},{"summary":"y"}]})");
  EXPECT_EQ(json::dump(*long_task_state_message(*brain, "c_1")),
            R"({"type":"longtask","phase":"state","conv":"c_1","status":"paused","reason":"budget","goal":")" + g200 +
                R"(","rounds":1,"verifiedCount":2,"spentEuro":1.5})");

  put("longtask:c_1", R"({"goal":")" + g250 + R"("})");
  const auto m = *long_task_state_message(*brain, "c_1");
  EXPECT_EQ(m.at("goal").as_string(), std::string(200, 'b') + "…");
  EXPECT_TRUE(m.at("reason").is_null());
  EXPECT_EQ(m.at("status"), "running");
}

TEST(ClipTrimmedText, TrimsThenCutsByCharacters) {
  EXPECT_EQ(clip_trimmed_text("  abc  ", 3), "abc");
  EXPECT_EQ(clip_trimmed_text(" abcd", 3), "abc…");
  EXPECT_EQ(clip_trimmed_text("ääää", 3), "äää…");
  EXPECT_EQ(clip_trimmed_text("", 3), "");
}

}  // namespace
}  // namespace cvn::chat
