#include "brain/workflow/node_executor.hpp"

#include <gtest/gtest.h>

#include "brain/workflow/graph_run_test_util.hpp"

namespace cvn::workflow {
namespace {

using cvn::test::J;
namespace bj = boost::json;

struct NodeExecutor : ::testing::Test, test::GraphRunFixture {
  GraphRunScope scope;
  GraphRunEnv env;

  NodeOutcome execute(std::string_view node) {
    const bj::object n = J(node).as_object();
    return cvn::test::run_sync(runtime, run_workflow_node(*brain, n, scope, env));
  }
};

TEST_F(NodeExecutor, DispatchesOnTheExactTypeText) {
  struct Case {
    const char* node;
    const char* result;  // the output as JSON on "out", or "!" and the failure
  };
  for (const auto& c : {
           Case{R"({"id":"a","type":"trigger.manual"})", "{}"},
           Case{R"({"id":"a","type":"flow.merge"})", "{}"},
           Case{R"({"id":"a","type":"Trigger.Manual"})", "!Unknown node type: Trigger.Manual"},
           Case{R"({"id":"a"})", "!Unknown node type: undefined"},
           Case{R"({"id":"a","type":7})", "!Unknown node type: 7"},
           Case{R"({"id":"a","type":"flow.forEach"})", "!Unknown node type: flow.forEach"},
           Case{R"({"id":"a","type":"http.request"})", "!http.request is not available in this build."},
           Case{R"({"id":"a","type":"browser.click"})", "!browser.click is not available in this build."},
       }) {
    const auto out = execute(c.node);
    const std::string got = out.ok ? json::dump(out.output) : "!" + out.error;
    EXPECT_EQ(got, c.result) << c.node;
    if (out.ok) {
      EXPECT_EQ(out.ports, out_port());
    }
  }
  scope.input = "given";
  EXPECT_EQ(json::dump(execute(R"({"id":"a","type":"note"})").output), R"("given")");
}

TEST_F(NodeExecutor, FalsyParamsRunAsAnEmptyObject) {
  std::vector<std::string> seen;
  handle("test.params", [&](NodeCall call) -> boost::asio::awaitable<NodeOutcome> {
    seen.push_back(json::dump(call.params));
    co_return NodeOutcome::success(nullptr);
  });
  for (const char* params : {"null", "false", "0", R"("")"})
    execute(std::string(R"({"id":"a","type":"test.params","params":)") + params + "}");
  execute(R"({"id":"a","type":"test.params"})");
  EXPECT_EQ(seen, std::vector<std::string>(5, "{}"));
}

TEST(CredentialMarkers, AreReplacedByTheStoredFields) {
  const auto credentials = J(R"([{"name":" API ","data":{"token":"s3cret","port":8080}},
                                 {"name":"api","data":{"other":"later"}}])")
                               .as_array();
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : {Case{"Bearer \x01" "api.token\x01", "Bearer s3cret"}, Case{"\x01 Api . port \x01", "8080"},
                        Case{"a\x01" "x.y\x01" "b", "ab"}, Case{"a\x01" "api.other\x01" "b", "ab"},
                        Case{"ab\x01" "x.y", "ab"}, Case{"a\x01nodot\x01" "b", "ab"}, Case{"plain", "plain"}}) {
    EXPECT_EQ(json::dump(substitute_credential_markers(bj::string(c.in), credentials)), json::dump(bj::string(c.out)))
        << c.in;
  }
  EXPECT_EQ(json::dump(substitute_credential_markers(J(R"({"k":["\u0001api.token\u0001",1,null]})"), credentials)),
            R"({"k":["s3cret",1,null]})");
}

TEST_F(NodeExecutor, OnlyTheCredentialTypesSeeStoredSecrets) {
  store::write_local_store_value(brain->store(), "workflowCredentials",
                                 J(R"([{"name":"API","data":{"token":"s3cret"}}])"));
  std::map<std::string, std::string> seen;
  for (const char* type : {"tool", "logic.if"})
    handle(type, [&, type](NodeCall call) -> boost::asio::awaitable<NodeOutcome> {
      seen[type] = std::string(call.params.at("auth").as_string());
      co_return NodeOutcome::success(nullptr);
    });
  execute(R"({"id":"a","type":"tool","params":{"auth":"Bearer {{cred.api.token}}"}})");
  execute(R"({"id":"b","type":"logic.if","params":{"auth":"Bearer {{cred.api.token}}"}})");
  EXPECT_EQ(seen["tool"], "Bearer s3cret");
  EXPECT_EQ(seen["logic.if"], "Bearer \x01" "api.token\x01");
}

}  // namespace
}  // namespace cvn::workflow
