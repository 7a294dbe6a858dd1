// The local gate, token staleness, keys, fingerprints, modes and delegation options.
#include <gtest/gtest.h>

#include "brain/ravik/guards.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "support/json_literal.hpp"

namespace cvn::ravik {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using namespace std::string_view_literals;
using cvn::test::J;

TEST(RavikGate, CacheTokenBlockAndWindowInOrder) {
  const RavikSettings settings;
  const MonoTime t0{std::chrono::hours(1)};
  const std::int64_t now_ms = 1'000'000;
  const bj::object fresh{{"expiresAt", now_ms + 60'000}};
  const bj::object stale{{"expiresAt", now_ms + 5'000}};
  RavikClientState state;
  types::DecideResponse cached;
  cached.model = "m";
  state.cache["k"] = CachedAnswer{t0, cached};

  auto is_hit = [](const GateResult& g) { return std::holds_alternative<types::DecideResponse>(g); };
  auto refusal = [](const GateResult& g) {
    const auto* r = std::get_if<GateRefusal>(&g);
    return r ? r->code : std::string(std::holds_alternative<GateGo>(g) ? "go" : "hit");
  };
  // A hit wins over a stale token and a block; 599 s old is fresh.
  state.blocked_until = t0 + 1h;
  state.block_reason = "auth";
  EXPECT_TRUE(is_hit(check_ravik_local_gate(state, settings, "k", stale, t0 + 599s, now_ms)));
  // A clock that went back cannot age an entry.
  EXPECT_TRUE(is_hit(check_ravik_local_gate(state, settings, "k", stale, t0 - 1s, now_ms)));
  EXPECT_TRUE(state.window.empty());
  // At 600 s the entry goes and the other checks run.
  EXPECT_EQ(refusal(check_ravik_local_gate(state, settings, "k", stale, t0 + 600s, now_ms)), "token_stale");
  EXPECT_FALSE(state.cache.contains("k"));
  EXPECT_EQ(refusal(check_ravik_local_gate(state, settings, std::nullopt, fresh, t0 + 600s, now_ms)), "auth");
  EXPECT_EQ(refusal(check_ravik_local_gate(state, settings, std::nullopt, fresh, t0 + 1h, now_ms)), "go");
  EXPECT_FALSE(state.blocked_until);
  EXPECT_EQ(state.window.size(), 1u);
}

TEST(RavikGate, TokenStaleness) {
  const std::int64_t now = 1'000'000;
  struct Case {
    bj::value expires;
    bool stale;
  };
  const std::vector<Case> cases = {
      {now + 5000, true},        {now + 5001, false},       {now - 1, true},     {double(now) + 4999.5, true},
      {bj::value("9"), false},   {nullptr, false},          {double(now) + 5000.5, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_cloud_token_stale(bj::object{{"expiresAt", c.expires}}, now), c.stale) << json::dump(c.expires);
  EXPECT_FALSE(is_cloud_token_stale(bj::object{}, now));
  EXPECT_FALSE(is_session_token_stale(std::nullopt, now));
}

TEST(RavikKeys, CacheKeyAndFingerprintBytes) {
  types::DecisionRequest r;
  r.subjects.push_back({"s", "text"});
  const auto body = json::dump(write_record(r));
  EXPECT_EQ(ravik_decision_cache_key("base|dev", "ask|ask|", "p1", r),
            sha256_hex(std::string("base|dev\0ask|ask|\0decide-1\0p1\0"sv) + body));
  EXPECT_EQ(ravik_decision_cache_key("a", "", "", r).size(), 64u);
  EXPECT_NE(ravik_decision_cache_key("a", "b", "", r), ravik_decision_cache_key("a", "c", "", r));

  const auto a = J(R"({"name":"read_page","parameters":{"type":"object"}})").as_object();
  const auto b = J(R"({"name":"click","description":"ignored"})").as_object();
  const std::vector<bj::object> ab = {a, b}, ba = {b, a};
  EXPECT_EQ(ravik_tool_catalogue_fingerprint(ab), ravik_tool_catalogue_fingerprint(ba));
  // Sorted signatures, each followed by 0x01; a missing schema is null.
  EXPECT_EQ(ravik_tool_catalogue_fingerprint(ab),
            sha256_hex("\"click\"\0null\x01\"read_page\"\0{\"type\":\"object\"}\x01"sv));
  auto changed = a;
  changed["parameters"] = J(R"({"type":"object","required":["url"]})");
  const std::vector<bj::object> ab2 = {changed, b};
  EXPECT_NE(ravik_tool_catalogue_fingerprint(ab), ravik_tool_catalogue_fingerprint(ab2));
}

TEST(RavikModes, ByPurposeAndDomainClass) {
  auto question = [](types::QuestionPurpose p, std::optional<types::DecisionDomainRef> d = std::nullopt) {
    types::DecisionQuestion q;
    q.purpose = p;
    q.domain = std::move(d);
    return q;
  };
  using P = types::QuestionPurpose;
  const auto settings = J(R"({"ravikDecisions":{"tools":"shadow","agents":"assisted","observations":"Assisted",
                                                 "logs":"shadow "}})");
  struct Case {
    types::DecisionQuestion q;
    RavikMode mode;
  };
  const std::vector<Case> cases = {
      {question(P::tool), RavikMode::shadow},
      {question(P::agent), RavikMode::assisted},
      {question(P::observation), RavikMode::off},
      {question(P::log), RavikMode::off},
      {question(P::domain, types::DecisionDomainRef{"tamsel.priority", 1}), RavikMode::assisted},
      // class 10 falls back to "tools" without a "computer" key
      {question(P::domain, types::DecisionDomainRef{"computer.operation", 1}), RavikMode::shadow},
      {question(P::domain, types::DecisionDomainRef{"crm.lead_class", 1}), RavikMode::off},
      {question(P::domain, types::DecisionDomainRef{"tamsel.priority", 9}), RavikMode::off},
      {question(P::domain), RavikMode::off},
  };
  for (const auto& c : cases) EXPECT_EQ(ravik_decision_mode_for_question(settings, c.q), c.mode);
  const auto null_computer = J(R"({"ravikDecisions":{"tools":"assisted","computer":null}})");
  EXPECT_EQ(ravik_decision_mode_for_question(null_computer,
                                             question(P::domain, types::DecisionDomainRef{"computer.operation", 1})),
            RavikMode::assisted);
}

TEST(RavikDelegation, OptionsLabelsAndBudget) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 150; ++i) pairs.emplace_back("agent" + std::to_string(i), std::string(300, 'x'));
  const auto options = build_delegation_candidates(pairs, 1);
  ASSERT_EQ(options.size(), 120u);
  EXPECT_EQ(options.front().id, "a1");
  EXPECT_EQ(options.back().id, "a120");
  for (const auto& o : options) {
    EXPECT_LE(o.label.size(), 160u);
    EXPECT_LE(o.label.size(), 200u - o.id.size());
  }
  // 3 questions over 120 options leave 66 bytes a label, minus the id.
  EXPECT_EQ(build_delegation_candidates(pairs, 3).back().label.size(), 66u - 4u);

  const std::vector<std::pair<std::string, std::string>> odd = {
      {" Ada\t", "writes\ncode\u0085 "}, {"\u00e9", std::string(200, '\xc3') }};
  const auto cleaned = build_delegation_candidates(odd, 1);
  EXPECT_EQ(cleaned[0].label, "Ada : writes code");
  // A cut never splits a character.
  const std::vector<std::pair<std::string, std::string>> wide = {{"n", std::string(100, ' ') + "\u00e9\u00e9\u00e9"}};
  const auto w = build_delegation_candidates(wide, 1);
  EXPECT_LE(w[0].label.size(), 160u);

  const std::vector<std::string> ids = {"a1", "a2"};
  EXPECT_EQ(find_listed_option(std::string("a2"), ids), "a2");
  EXPECT_FALSE(find_listed_option(std::string("a3"), ids));
  EXPECT_FALSE(find_listed_option(std::nullopt, ids));
}

TEST(RavikTools, DeniedOutrightAreDropped) {
  std::vector<bj::object> tools;
  for (const char* n : {"read_page", "click", "run_command"}) tools.push_back(bj::object{{"name", n}});
  const std::vector<brain::PermissionRule> rules = {
      {"*", "*", brain::PermissionDecision::allow},
      {"run_*", "*", brain::PermissionDecision::deny},
      {"click", "*", brain::PermissionDecision::deny},
      {"click", "example.com", brain::PermissionDecision::deny},  // the last match denies one site only
  };
  std::vector<std::string> kept;
  for (const auto& t : drop_denied_tools(tools, rules)) kept.emplace_back(t.at("name").as_string());
  EXPECT_EQ(kept, (std::vector<std::string>{"read_page", "click"}));
}

}  // namespace
}  // namespace cvn::ravik
