#include "brain/agent/adviser_points.hpp"

#include <limits>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvn::agent {
namespace {

TEST(AdviserPoints, APreparedCallRunsOnlyWhileItCanBeTrusted) {
  const PreparedCallCheck ok{false, 3, 3, "fp", "fp", true};
  struct Case {
    const char* name;
    PreparedCallCheck check;
    std::optional<std::string_view> reason;
  };
  auto with = [&](auto change) {
    auto c = ok;
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"trusted", ok, std::nullopt},
      {"stop first", with([](auto& c) { c.stop_requested = true; c.messages_now = 4; }), "stopped"},
      {"a message came in", with([](auto& c) { c.messages_now = 4; c.may_run_unasked = false; }), "stale_state"},
      {"tools changed", with([](auto& c) { c.catalogue_now = "other"; }), "stale_catalog"},
      {"would need asking", with([](auto& c) { c.may_run_unasked = false; }), "needs_approval"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepared_call_not_run(c.check), c.reason) << c.name;
}

TEST(AdviserPoints, ReviewsOnlyFailuresThatRanAtMostTwelvePerTurn) {
  struct Case {
    const char* text;
    RavikMode mode;
    bool due;
  };
  const std::vector<Case> cases = {
      {"Error: the page did not load", RavikMode::assisted, true},
      {"Error: the page did not load", RavikMode::shadow, true},
      {"Error: the page did not load", RavikMode::off, false},
      {"The user did not approve this action.", RavikMode::assisted, false},
      {"This action (click) is blocked.", RavikMode::assisted, false},
      {"Stopped by the user.", RavikMode::assisted, false},
      {"Unknown tool: x", RavikMode::assisted, false},
      {"Unknown MCP tool: x", RavikMode::assisted, false},
  };
  for (const auto& c : cases) {
    AdviserCounts counts;
    EXPECT_EQ(review_due(c.text, c.mode, counts), c.due) << c.text;
  }
  AdviserCounts counts;
  int reviews = 0;
  for (int i = 0; i < 20; ++i) reviews += review_due("Error: boom", RavikMode::assisted, counts) ? 1 : 0;
  EXPECT_EQ(reviews, 12);
}

TEST(AdviserPoints, RetriesOnlyFreshReadOnlyCalls) {
  EXPECT_TRUE(retry_permitted("read_page", 1, false, false));
  EXPECT_FALSE(retry_permitted("read_page", 2, false, false));
  EXPECT_FALSE(retry_permitted("wait", 1, false, false));
  EXPECT_FALSE(retry_permitted("click", 1, false, false));
  EXPECT_FALSE(retry_permitted("read_page", 1, true, false));
  EXPECT_FALSE(retry_permitted("read_page", 1, false, true));
}

TEST(AdviserPoints, VerdictsByToolKindAndAnswer) {
  using V = std::optional<AdviserVerdict>;
  struct Case {
    const char* tool;
    AdviserReview review;
    bool retry_allowed;
    V verdict;
  };
  const std::vector<Case> cases = {
      {"click", {"blocked", std::nullopt}, false, AdviserVerdict::blocked},
      {"read_page", {"blocked", std::nullopt}, true, AdviserVerdict::blocked},
      {"read_page", {"safe_retry", std::nullopt}, true, AdviserVerdict::retried},
      {"read_page", {"safe_retry", std::nullopt}, false, std::nullopt},
      {"read_page", {"gather_evidence", std::nullopt}, false, AdviserVerdict::gather_evidence},
      {"read_page", {"proceed", 0.9}, true, std::nullopt},
      {"read_page", {std::nullopt, 0.9}, true, std::nullopt},
      {"click", {"gather_evidence", std::nullopt}, false, AdviserVerdict::gather_evidence},
      {"click", {"proceed", 0.5}, false, AdviserVerdict::gather_evidence},
      {"click", {"proceed", 0.4}, false, std::nullopt},
      {"click", {std::nullopt, 0.49}, false, std::nullopt},
      {"click", {std::nullopt, std::numeric_limits<double>::quiet_NaN()}, false, std::nullopt},
      {"wait", {"safe_retry", std::nullopt}, false, std::nullopt},
      {"click", {std::nullopt, 0.7}, false, AdviserVerdict::gather_evidence},
      {"click", {std::nullopt, std::nullopt}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    AdviserCounts counts;
    EXPECT_EQ(review_verdict(c.tool, c.review, c.retry_allowed, counts), c.verdict)
        << c.tool << " " << c.review.next.value_or("-");
  }
  // The fourth retry of a turn does not happen.
  AdviserCounts counts;
  std::vector<V> got;
  for (int i = 0; i < 4; ++i) got.push_back(review_verdict("read_page", {"safe_retry", std::nullopt}, true, counts));
  EXPECT_EQ(got, (std::vector<V>{AdviserVerdict::retried, AdviserVerdict::retried, AdviserVerdict::retried,
                                 std::nullopt}));
}

TEST(AdviserPoints, EvidenceIsRedactedAndCut) {
  const auto text = review_evidence("read_page", "password: hunter2 " + std::string(3000, 'x'));
  EXPECT_TRUE(text.starts_with("Tool `read_page` returned: password: [redacted]")) << text.substr(0, 80);
  EXPECT_EQ(text.size(), 2000u);
  EXPECT_EQ(review_evidence("click", "[Note: that call failed twice.]\n\nError: no such element"),
            "Tool `click` returned: Error: no such element");
}

}  // namespace
}  // namespace cvn::agent
