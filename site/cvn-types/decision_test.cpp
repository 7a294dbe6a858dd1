#include "cvn-types/decision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "common/json.hpp"

namespace cvn::types {
namespace {

DecisionQuestion tool_question(std::string id = "first") {
    DecisionQuestion q;
    q.id = std::move(id);
    q.purpose = QuestionPurpose::tool;
    q.subject = "task";
    q.candidates = {{"read_page", "Read the page"}, {"click", "Click something"}};
    return q;
}

DecisionQuestion observation_question(bool read_only, bool retry_allowed) {
    DecisionQuestion q;
    q.id = "next";
    q.purpose = QuestionPurpose::observation;
    q.subject = "task";
    q.facts = DecisionFacts{read_only, retry_allowed, 1};
    return q;
}

DecisionQuestion domain_question(std::string key) {
    DecisionQuestion q;
    q.id = "dq";
    q.purpose = QuestionPurpose::domain;
    q.subject = "task";
    q.domain = DecisionDomainRef{std::move(key), 1};
    return q;
}

DecisionRequest request_with(DecisionQuestion q) {
    DecisionRequest r;
    r.subjects = {{"task", "Find the cheapest flight to Rome."}};
    r.questions = {std::move(q)};
    return r;
}

TEST(DecisionRegistry, HoldsTheKindsWithTheirOptions) {
    EXPECT_EQ(decision_kinds().size(), 26u);
    const auto* p = find_decision_kind("tamsel.priority", 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cache_seconds, 86400u);
    EXPECT_DOUBLE_EQ(p->min_confidence, 0.8);
    ASSERT_EQ(p->fixed_options.size(), 4u);
    EXPECT_EQ(p->fixed_options[3].id, "critical");
    EXPECT_EQ(find_decision_kind("tamsel.priority", 2), nullptr);
    EXPECT_EQ(find_decision_kind("Tamsel.priority", 1), nullptr);

    const auto* span = find_decision_kind("computer.text_span", 1);
    ASSERT_NE(span, nullptr);
    EXPECT_TRUE(span->fixed_options.empty());
    EXPECT_EQ(span->none_meaning, "No listed span is exactly the text to type.");
    EXPECT_EQ(span->domain, DecisionDomain::computer);
    EXPECT_FALSE(span->cache_seconds.has_value());
    EXPECT_NE(span->prompt.find("without command words such as \"type\""), std::string_view::npos);

    // Every kind has either its own options or a meaning for "none", and every
    // prompt names the subject.
    for (const auto& k : decision_kinds()) {
        EXPECT_NE(k.fixed_options.empty(), k.none_meaning.empty()) << k.name;
        EXPECT_NE(k.prompt.find("`{s}`"), std::string_view::npos) << k.name;
    }
}

TEST(ValidateDecisionRequest, RefusesEachBrokenRule) {
    using Edit = std::function<void(DecisionRequest&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool valid;
    };
    const Case cases[] = {
        {"a plain tool question", [](DecisionRequest&) {}, true},
        {"7 subjects",
         [](DecisionRequest& r) {
             for (int i = 0; i < 6; ++i) r.subjects.push_back({"s" + std::to_string(i), "x"});
         },
         false},
        {"6 subjects",
         [](DecisionRequest& r) {
             for (int i = 0; i < 5; ++i) r.subjects.push_back({"s" + std::to_string(i), "x"});
         },
         true},
        {"9 questions",
         [](DecisionRequest& r) {
             for (int i = 0; i < 8; ++i) r.questions.push_back(tool_question("q" + std::to_string(i)));
         },
         false},
        {"no questions", [](DecisionRequest& r) { r.questions.clear(); }, false},
        {"subject id facts", [](DecisionRequest& r) { r.subjects[0].id = r.questions[0].subject = "facts"; }, false},
        {"question id ending in _effect", [](DecisionRequest& r) { r.questions[0].id = "first_effect"; }, false},
        {"upper-case question id", [](DecisionRequest& r) { r.questions[0].id = "First"; }, false},
        {"25-byte question id", [](DecisionRequest& r) { r.questions[0].id = std::string(25, 'a'); }, false},
        {"two questions with one id", [](DecisionRequest& r) { r.questions.push_back(tool_question()); }, false},
        {"two subjects with one id", [](DecisionRequest& r) { r.subjects.push_back({"task", "again"}); }, false},
        {"unknown subject", [](DecisionRequest& r) { r.questions[0].subject = "other"; }, false},
        {"blank subject text", [](DecisionRequest& r) { r.subjects[0].text = " \t\u00A0"; }, false},
        {"NUL in subject text", [](DecisionRequest& r) { r.subjects[0].text = std::string("a\0b", 3); }, false},
        {"8001 bytes of subject text", [](DecisionRequest& r) { r.subjects[0].text = std::string(8001, 'x'); }, false},
        {"8000 bytes of subject text", [](DecisionRequest& r) { r.subjects[0].text = std::string(8000, 'x'); }, true},
        {"employee with a space", [](DecisionRequest& r) { r.employee = "emp 1"; }, false},
        {"empty employee", [](DecisionRequest& r) { r.employee = ""; }, false},
        {"65-byte employee", [](DecisionRequest& r) { r.employee = std::string(65, 'e'); }, false},
        {"64-byte employee", [](DecisionRequest& r) { r.employee = std::string(64, 'e'); }, true},
        {"candidate none", [](DecisionRequest& r) { r.questions[0].candidates[0].id = "none"; }, false},
        {"candidate id with a space", [](DecisionRequest& r) { r.questions[0].candidates[0].id = "a b"; }, false},
        {"candidate id with a backtick", [](DecisionRequest& r) { r.questions[0].candidates[0].id = "a`b"; }, false},
        {"line feed in a description",
         [](DecisionRequest& r) { r.questions[0].candidates[0].description = "a\nb"; }, false},
        {"C1 control in a description",
         [](DecisionRequest& r) { r.questions[0].candidates[0].description = "a\u0085b"; }, false},
        {"161-byte description",
         [](DecisionRequest& r) { r.questions[0].candidates[0].description = std::string(161, 'd'); }, false},
        {"duplicate candidate ids",
         [](DecisionRequest& r) { r.questions[0].candidates[1].id = r.questions[0].candidates[0].id; }, false},
        {"no candidates", [](DecisionRequest& r) { r.questions[0].candidates.clear(); }, false},
        {"121 candidates",
         [](DecisionRequest& r) {
             r.questions[0].candidates.clear();
             for (int i = 0; i < 121; ++i) r.questions[0].candidates.push_back({"c" + std::to_string(i), ""});
         },
         false},
        {"tool question with facts", [](DecisionRequest& r) { r.questions[0].facts = DecisionFacts{}; }, false},
        {"tool question with a domain",
         [](DecisionRequest& r) { r.questions[0].domain = DecisionDomainRef{"tamsel.assignee", 1}; }, false},
        {"more than 24000 bytes of candidates",
         [](DecisionRequest& r) {
             for (int q = 0; q < 2; ++q) {
                 auto extra = tool_question("q" + std::to_string(q));
                 extra.candidates.clear();
                 for (int i = 0; i < 100; ++i)
                     extra.candidates.push_back({"c" + std::to_string(i), std::string(120, 'd')});
                 r.questions.push_back(extra);
             }
         },
         false},
        {"observation without facts",
         [](DecisionRequest& r) {
             r.questions[0] = observation_question(true, true);
             r.questions[0].facts.reset();
         },
         false},
        {"observation with facts", [](DecisionRequest& r) { r.questions[0] = observation_question(true, true); },
         true},
        {"log with facts",
         [](DecisionRequest& r) {
             r.questions[0] = observation_question(true, true);
             r.questions[0].purpose = QuestionPurpose::log;
         },
         false},
        {"domain with fixed options and candidates",
         [](DecisionRequest& r) {
             r.questions[0] = domain_question("tamsel.priority");
             r.questions[0].candidates = {{"x", ""}};
         },
         false},
        {"domain with fixed options", [](DecisionRequest& r) { r.questions[0] = domain_question("tamsel.priority"); },
         true},
        {"domain without own options and no candidates",
         [](DecisionRequest& r) { r.questions[0] = domain_question("tamsel.assignee"); }, false},
        {"unregistered domain",
         [](DecisionRequest& r) {
             r.questions[0] = domain_question("tamsel.nothing");
             r.questions[0].candidates = {{"x", ""}};
         },
         false},
    };
    for (const auto& c : cases) {
        auto r = request_with(tool_question());
        c.edit(r);
        EXPECT_EQ(validate_decision_request(r), c.valid) << c.what;
    }
}

TEST(DecisionOptions, FollowThePurpose) {
    EXPECT_EQ(decision_options(tool_question()), (std::vector<std::string>{"read_page", "click", "none"}));
    EXPECT_EQ(decision_options(observation_question(true, true)).size(), 5u);
    auto log = observation_question(true, true);
    log.purpose = QuestionPurpose::log;
    EXPECT_EQ(decision_options(log), (std::vector<std::string>{"routine", "warning", "failure", "needs_review"}));
    EXPECT_EQ(decision_options(domain_question("tamsel.priority")),
              (std::vector<std::string>{"low", "medium", "high", "critical"}));
    EXPECT_TRUE(decision_options(domain_question("unknown.kind")).empty());
    EXPECT_DOUBLE_EQ(decision_threshold(domain_question("sre.root_cause")), 0.6);
    EXPECT_DOUBLE_EQ(decision_threshold(domain_question("unknown.kind")), 0.9);
}

DecisionAnswer answer(std::string question, std::optional<std::string> choice,
                      std::map<std::string, double> probabilities) {
    DecisionAnswer a;
    a.question = std::move(question);
    a.choice = std::move(choice);
    a.probabilities = std::move(probabilities);
    return a;
}

// -1 stands for a verdict that is not a rejection.
int rejection(const AnswerVerdict& v) {
    if (const auto* r = std::get_if<VerdictRejected>(&v)) return r->code;
    return -1;
}

TEST(CheckDecisionAnswer, RejectsWithTheCodeOfTheFirstFailingCheck) {
    const auto tool = request_with(tool_question());
    const auto obs_no_retry = request_with(observation_question(true, false));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        DecisionRequest request;
        DecisionAnswer answer;
        std::optional<double> confidence = std::nullopt;
        std::optional<double> effect = std::nullopt;
        int code;
    };
    auto broken = tool;
    broken.subjects[0].text = "";
    const Case cases[] = {
        {"unknown question", tool, answer("other", "click", {}), {}, {}, 0},
        {"invalid request", broken, answer("first", "click", {}), {}, {}, 1},
        {"no choice", tool, answer("first", std::nullopt, {}), {}, {}, 0},
        {"choice not offered", tool, answer("first", "scroll", {}), {}, {}, 2},
        {"probability missing for an option", tool, answer("first", "click", {{"click", 1.0}}), {}, {}, 3},
        {"probability for an unknown option", tool,
         answer("first", "click", {{"click", 0.9}, {"read_page", 0.05}, {"nonee", 0.05}}), {}, {}, 3},
        {"sum 1.02", tool, answer("first", "click", {{"click", 0.97}, {"read_page", 0.04}, {"none", 0.01}}), {}, {},
         3},
        {"probability above 1", tool, answer("first", "click", {{"click", 1.5}, {"read_page", -0.5}, {"none", 0}}),
         {}, {}, 3},
        {"NaN probability", tool, answer("first", "click", {{"click", nan}, {"read_page", 0}, {"none", 0}}), {}, {},
         3},
        {"not the most probable", tool, answer("first", "click", {{"click", 0.3}, {"read_page", 0.6}, {"none", 0.1}}),
         {}, {}, 4},
        {"effect probability out of range", tool,
         answer("first", "click", {{"click", 0.98}, {"read_page", 0.01}, {"none", 0.01}}), {}, 1.5, 1},
        {"own confidence out of range", tool,
         answer("first", "click", {{"click", 0.98}, {"read_page", 0.01}, {"none", 0.01}}), 2.0, {}, 1},
        {"0.9/0.05/0.05 gives confidence 0.85 under 0.9", tool,
         answer("first", "click", {{"click", 0.9}, {"read_page", 0.05}, {"none", 0.05}}), {}, {}, 5},
        {"own lower confidence decides", tool,
         answer("first", "click", {{"click", 0.98}, {"read_page", 0.01}, {"none", 0.01}}), 0.5, {}, 5},
        {"safe_retry not allowed by the facts", obs_no_retry,
         answer("next", "safe_retry",
                {{"continue", 0.0}, {"gather_evidence", 0.0}, {"safe_retry", 1.0}, {"llm_fallback", 0.0}, {"blocked", 0.0}}),
         {}, {}, 7},
        {"sum 1.005 passes", tool, answer("first", "click", {{"click", 0.985}, {"read_page", 0.01}, {"none", 0.01}}),
         {}, {}, -1},
    };
    for (const auto& c : cases) {
        auto a = c.answer;
        a.confidence = c.confidence;
        a.effect_probability = c.effect;
        auto v = check_decision_answer(c.request, a);
        EXPECT_EQ(rejection(v), c.code) << c.what;
    }
}

TEST(CheckDecisionAnswer, AnEvenSplitHasNoConfidence) {
    DecisionRequest r = request_with(domain_question("finance.review"));
    for (auto choice : {"yes", "no"})
        EXPECT_EQ(rejection(check_decision_answer(r, answer("dq", choice, {{"yes", 0.5}, {"no", 0.5}}))), 5);
}

TEST(CheckDecisionAnswer, ChosenOptionNoneAndThresholds) {
    // 0.9/0.05/0.05 over three options: confidence 0.85, enough for the 0.8 of
    // an observation-like threshold.
    auto obs = request_with(observation_question(true, true));
    auto v = check_decision_answer(obs, answer("next", "continue",
                                               {{"continue", 0.92},
                                                {"gather_evidence", 0.02},
                                                {"safe_retry", 0.02},
                                                {"llm_fallback", 0.02},
                                                {"blocked", 0.02}}));
    const auto* chosen = std::get_if<VerdictChosen>(&v);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->option, "continue");
    EXPECT_NEAR(chosen->confidence, (0.92 - 0.2) / 0.8, 1e-12);
    EXPECT_DOUBLE_EQ(chosen->probability, 0.92);

    auto retry = check_decision_answer(
        obs, answer("next", "safe_retry",
                    {{"continue", 0}, {"gather_evidence", 0}, {"safe_retry", 1}, {"llm_fallback", 0}, {"blocked", 0}}));
    EXPECT_TRUE(std::holds_alternative<VerdictChosen>(retry));

    auto tool = request_with(tool_question());
    auto none = check_decision_answer(tool, answer("first", "none", {{"click", 0.0}, {"read_page", 0.0}, {"none", 1.0}}));
    const auto* nc = std::get_if<VerdictNoneChosen>(&none);
    ASSERT_NE(nc, nullptr);
    EXPECT_DOUBLE_EQ(nc->confidence, 1.0);

    // A confidence at the threshold passes, a chosen probability under it does
    // not: sre.root_cause asks 0.6 with two candidates and "none".
    auto rc = domain_question("sre.root_cause");
    rc.candidates = {{"db", ""}, {"dns", ""}};
    auto rr = request_with(rc);
    EXPECT_EQ(rejection(check_decision_answer(rr, answer("dq", "db", {{"db", 0.75}, {"dns", 0.2}, {"none", 0.05}}))),
              -1);
    EXPECT_EQ(rejection_code_name(7), "capability");
    EXPECT_EQ(rejection_code_name(8), "");
}

TEST(DecisionJson, RequestIsWrittenWithKeysInOrder) {
    auto r = request_with(tool_question());
    r.questions.push_back(domain_question("tamsel.priority"));
    auto obs = observation_question(true, false);
    r.questions.push_back(obs);
    EXPECT_EQ(json::dump(write_record(r)),
              R"({"subjects":[{"id":"task","text":"Find the cheapest flight to Rome."}],"questions":[)"
              R"({"id":"first","purpose":"tool","subject":"task","candidates":[{"id":"read_page","description":"Read the page"},{"id":"click","description":"Click something"}],"facts":null},)"
              R"({"id":"dq","purpose":"domain","subject":"task","candidates":[],"facts":null,"domain":{"key":"tamsel.priority","version":1}},)"
              R"({"id":"next","purpose":"observation","subject":"task","candidates":[],"facts":{"read_only":true,"retry_allowed":false,"attempt":1}}],)"
              R"("employee":null})");
}

TEST(DecisionJson, AnswerIsReadFromObjectOrArray) {
    auto plain = read_record_text<DecisionAnswer>(R"({"question":"q"})");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->question, "q");
    EXPECT_FALSE(plain->choice);
    EXPECT_TRUE(plain->probabilities.empty());

    auto nulls = read_record_text<DecisionAnswer>(R"({"question":"q","choice":null,"confidence":null,"extra":[1,2]})");
    ASSERT_TRUE(nulls) << nulls.error();
    EXPECT_FALSE(nulls->choice);
    EXPECT_FALSE(nulls->confidence);

    EXPECT_FALSE(read_record_text<DecisionAnswer>(R"({"question":"q","probabilities":null})"));
    EXPECT_FALSE(read_record_text<DecisionAnswer>(R"({"choice":"a"})"));

    auto arr = read_record_text<DecisionAnswer>(R"(["q","a",{"b":0.2,"a":0.8},0.7,0.1])");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->choice, "a");
    EXPECT_EQ(arr->probabilities.begin()->first, "a");  // ordered by option
    EXPECT_EQ(arr->confidence, 0.7);
    EXPECT_EQ(arr->effect_probability, 0.1);
    EXPECT_TRUE(read_record_text<DecisionAnswer>(R"(["q"])"));

    auto empty = read_record_text<DecisionAnswer>("[]");
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().find("struct DecisionAnswer with 5 elements"), std::string::npos) << empty.error();
}

}  // namespace
TEST(DecisionJson, UsageAndResponseReaders) {
    struct Case {
        const char* text;
        bool ok;
    };
    const std::vector<Case> usage = {
        {R"({"input_tokens":12,"cost_micros":-5,"estimated":true})", true},
        {R"([4294967295,9223372036854775807,false])", true},
        {R"({"input_tokens":4294967296,"cost_micros":0,"estimated":false})", false},
        {R"({"input_tokens":-1,"cost_micros":0,"estimated":false})", false},
        {R"({"input_tokens":1.5,"cost_micros":0,"estimated":false})", false},
        {R"({"input_tokens":1,"cost_micros":0})", false},
        {R"({"input_tokens":1,"cost_micros":0,"estimated":"yes"})", false},
    };
    for (const auto& c : usage) EXPECT_EQ(bool(read_record_text<DecisionUsage>(c.text)), c.ok) << c.text;
    auto two = read_record_text<DecisionUsage>("[1,2]");
    ASSERT_FALSE(two);
    EXPECT_NE(two.error().find("struct DecisionUsage with 3 elements"), std::string::npos) << two.error();
    auto arr = read_record_text<DecisionUsage>("[7,-3,true]");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->input_tokens, 7u);
    EXPECT_EQ(arr->cost_micros, -3);
    EXPECT_TRUE(arr->estimated);

    // Every key of the answer may be missing; an unknown reason makes it unreadable.
    auto empty = read_record_text<DecideResponse>("{}");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->answers.empty());
    EXPECT_EQ(empty->usage.input_tokens, 0u);
    EXPECT_FALSE(empty->unavailable);
    auto extra = read_record_text<DecideResponse>(R"({"unavailable":null,"other":1,"prompt_version":"p"})");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(extra->prompt_version, "p");
    auto cap = read_record_text<DecideResponse>(R"({"unavailable":"daily_cap"})");
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->unavailable, UnavailableReason::daily_cap);
    EXPECT_FALSE(read_record_text<DecideResponse>(R"({"unavailable":"sleepy"})"));
    EXPECT_FALSE(read_record_text<DecideResponse>(R"({"usage":{"input_tokens":1}})"));
}

}  // namespace cvn::types
