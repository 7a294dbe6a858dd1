#include "cvn-types/model_route.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "common/json.hpp"

namespace cvn::types {
namespace {

ModelRouteRequest two_apis() {
    ModelRouteRequest r;
    r.task = "Summarise the report";
    r.candidates = {{"anthropic/big", RouteKind::api, RouteTier::frontier},
                    {"openai/small", RouteKind::api, RouteTier::small}};
    return r;
}

TEST(ValidateModelRouteRequest, SendsOnlyRequestsEveryCandidateCanTake) {
    using Edit = std::function<void(ModelRouteRequest&)>;
    struct Case {
        const char* what;
        Edit edit;
        bool valid;
    };
    auto add = [](RouteKind kind) {
        return [kind](ModelRouteRequest& r) { r.candidates.push_back({"extra", kind, RouteTier::local}); };
    };
    const Case cases[] = {
        {"two api candidates", [](ModelRouteRequest&) {}, true},
        {"one candidate", [](ModelRouteRequest& r) { r.candidates.pop_back(); }, false},
        {"24 candidates",
         [](ModelRouteRequest& r) {
             for (int i = 0; i < 22; ++i) r.candidates.push_back({"m" + std::to_string(i), RouteKind::api, {}});
         },
         true},
        {"25 candidates",
         [](ModelRouteRequest& r) {
             for (int i = 0; i < 23; ++i) r.candidates.push_back({"m" + std::to_string(i), RouteKind::api, {}});
         },
         false},
        {"task of spaces", [](ModelRouteRequest& r) { r.task = " \t "; }, false},
        {"task of 6000 bytes", [](ModelRouteRequest& r) { r.task = std::string(6000, 't'); }, true},
        {"task of 6001 bytes", [](ModelRouteRequest& r) { r.task = std::string(6001, 't'); }, false},
        {"same id twice", [](ModelRouteRequest& r) { r.candidates[1].id = r.candidates[0].id; }, false},
        {"empty id", [](ModelRouteRequest& r) { r.candidates[1].id.clear(); }, false},
        {"201-byte id", [](ModelRouteRequest& r) { r.candidates[1].id = std::string(201, 'm'); }, false},
        {"control character in an id", [](ModelRouteRequest& r) { r.candidates[1].id = "a\u0085b"; }, false},
        {"local and assistant with plain needs",
         [&](ModelRouteRequest& r) {
             add(RouteKind::local)(r);
             r.candidates.push_back({"cli", RouteKind::coding_assistant, RouteTier::assistant});
         },
         true},
        {"local with long context",
         [&](ModelRouteRequest& r) {
             add(RouteKind::local)(r);
             r.long_context = true;
         },
         false},
        {"assistant with long context",
         [&](ModelRouteRequest& r) {
             add(RouteKind::coding_assistant)(r);
             r.long_context = true;
         },
         true},
        {"assistant with images",
         [&](ModelRouteRequest& r) {
             add(RouteKind::coding_assistant)(r);
             r.image_count = 1;
         },
         false},
        {"assistant with app tools",
         [&](ModelRouteRequest& r) {
             add(RouteKind::coding_assistant)(r);
             r.app_tools = true;
         },
         false},
        {"api with every need",
         [](ModelRouteRequest& r) {
             r.image_count = 3;
             r.app_tools = r.long_context = true;
         },
         true},
    };
    for (const auto& c : cases) {
        auto r = two_apis();
        c.edit(r);
        EXPECT_EQ(validate_model_route_request(r), c.valid) << c.what;
    }
}

TEST(ModelRouteJson, WritesKeysInOrderWithEnumerationStrings) {
    auto r = two_apis();
    r.candidates[1] = {"cli/claude", RouteKind::coding_assistant, RouteTier::assistant};
    r.image_count = 2;
    EXPECT_EQ(json::dump(write_record(r)),
              R"({"task":"Summarise the report","candidates":[{"id":"anthropic/big","kind":"api","tier":"frontier"},)"
              R"({"id":"cli/claude","kind":"coding_assistant","tier":"assistant"}],"image_count":2,"app_tools":false,)"
              R"("long_context":false})");
    EXPECT_EQ(json::dump(write_record(DeviceLinkStart{"Desk", "linux", "0.1.0"})),
              R"({"name":"Desk","os":"linux","app_version":"0.1.0"})");
    auto back = read_record_text<ModelRouteRequest>(json::dump(write_record(r)));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->candidates[1].kind, RouteKind::coding_assistant);
    EXPECT_EQ(back->candidates[1].tier, RouteTier::assistant);
}

}  // namespace
}  // namespace cvn::types
