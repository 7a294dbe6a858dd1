#include "platform/host/host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cvn::host {
namespace {

TEST(Responders, FirstAnswerWinsAcrossThreads) {
  std::atomic<int> answers{0};
  std::string got;
  {
    InvokeResponder r([&](Result<boost::json::value> v) {
      ++answers;
      got = v ? boost::json::serialize(*v) : v.error();
    });
    std::vector<std::thread> threads;
    std::atomic<int> won{0};
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([r, i, &won] { won += i % 2 ? r.resolve(i) : r.reject("no"); });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(answers.load(), 1) << "dropping an answered responder answers nothing more";
}

TEST(Responders, DroppedUnansweredStillAnswerOnce) {
  std::optional<Result<boost::json::value>> invoke_answer;
  { InvokeResponder r([&](Result<boost::json::value> v) { invoke_answer = std::move(v); }); }
  ASSERT_TRUE(invoke_answer.has_value());
  EXPECT_EQ(invoke_answer->error(), "The command gave no answer.");

  std::optional<SchemeResponse> scheme_answer;
  {
    SchemeResponder r([&](SchemeResponse s) { scheme_answer = std::move(s); });
    SchemeResponder copy = r;  // copies share the one answer
  }
  ASSERT_TRUE(scheme_answer.has_value());
  EXPECT_EQ(scheme_answer->status, 500);
}

TEST(AppStates, OneStatePerTypeFirstWins) {
  struct Counter {
    int n = 0;
  };
  AppStates states;
  EXPECT_EQ(states.get<Counter>(), nullptr);
  auto first = std::make_shared<Counter>();
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<Counter>()));
  states.get<Counter>()->n = 5;
  EXPECT_EQ(first->n, 5);
}

}  // namespace
}  // namespace cvn::host
