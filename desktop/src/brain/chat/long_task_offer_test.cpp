#include "brain/chat/long_task_offer.hpp"

#include <gtest/gtest.h>

#include "brain/chat/router_test_util.hpp"
#include "common/json.hpp"
#include "store/shortcuts.hpp"
#include "support/json_literal.hpp"

namespace cvn::chat {
namespace {

using cvn::test::J;

struct StepCapOffer : ::testing::Test, test::RouterFixture {
  StepCapOffer() { connect(); }
  void put(std::string_view key, std::string_view json) { store::write_local_store_value(brain->store(), key, J(json)); }
};

TEST_F(StepCapOffer, OffersTheFirstRequestOfAnUnfinishedPlan) {
  const char* const first = R"([{"role":"assistant","text":"hi"},{"role":"user","text":"  Build the site  "},
                                {"role":"user","text":"later"}])";
  struct Case {
    const char* name;
    bool step_limit;
    const char* settings;
    const char* plan;
    const char* task;  // null: none stored
    const char* messages;
    bool offered;
  };
  const Case cases[] = {
      {"offered", true, "{}", R"([{"status":"done"},{"status":"pending"}])", nullptr, first, true},
      {"a step without status is not done", true, R"({"longTaskAuto":"no"})", R"([{"title":"x"}])", nullptr, first,
       true},
      {"not at the step limit", false, "{}", R"([{"status":"pending"}])", nullptr, first, false},
      {"offers switched off", true, R"({"longTaskAuto":false})", R"([{"status":"pending"}])", nullptr, first, false},
      {"plan all done", true, "{}", R"([{"status":"done"}])", nullptr, first, false},
      {"empty plan", true, "{}", "[]", nullptr, first, false},
      {"no plan", true, "{}", "null", nullptr, first, false},
      {"paused task", true, "{}", R"([{"status":"pending"}])", R"({"status":"paused"})", first, false},
      {"running task", true, "{}", R"([{"status":"pending"}])", R"({"status":"running"})", first, false},
      {"done task", true, "{}", R"([{"status":"pending"}])", R"({"status":"done"})", first, true},
      {"unreadable task", true, "{}", R"([{"status":"pending"}])", R"({"status":"stopped"})", first, true},
      {"blank request", true, "{}", R"([{"status":"pending"}])", nullptr, R"([{"role":"user","text":"  "}])", false},
      {"no request", true, "{}", R"([{"status":"pending"}])", nullptr, R"([{"role":"user"}])", false},
  };
  for (const auto& c : cases) {
    sink->clear();
    store::remove_local_store_keys(brain->store(), std::vector<std::string>{"longtaskOffer:c_1", "longtask:c_1"});
    put("plan:c_1", c.plan);
    put("conv:c_1", c.messages);
    if (c.task) put("longtask:c_1", c.task);
    offer_long_task_after_step_cap(*brain, "c_1", c.step_limit, J(c.settings));
    const auto offer = store::read_local_store_value(brain->store(), "longtaskOffer:c_1");
    if (c.offered) {
      EXPECT_EQ(offer, J(R"({"goal":"Build the site","reason":"step_cap"})")) << c.name;
      ASSERT_TRUE(test::eventually([&] { return !page("longtask_offer").empty(); })) << c.name;
      EXPECT_EQ(page("longtask_offer").at(0),
                R"({"type":"longtask_offer","reason":"step_cap","goal":"Build the site","conv":"c_1"})");
    } else {
      EXPECT_TRUE(offer.is_null()) << c.name;
    }
  }
}

TEST_F(StepCapOffer, TheOfferShowsAtMost400Characters) {
  offer_long_task(*brain, "c_1", std::string(450, 'g'), "user_phrase");
  ASSERT_TRUE(test::eventually([&] { return !page("longtask_offer").empty(); }));
  EXPECT_EQ(J(page("longtask_offer").at(0)).at("goal").as_string(), std::string(400, 'g') + "…");
  EXPECT_EQ(store::read_local_store_value(brain->store(), "longtaskOffer:c_1").at("goal").as_string().size(), 450u);
}

}  // namespace
}  // namespace cvn::chat
