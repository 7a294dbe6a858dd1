#include "brain/cloud/web_request_gate.hpp"

#include <gtest/gtest.h>

#include "brain/cloud/link_state.hpp"
#include "brain/cloud/remote_tool_calls.hpp"
#include "brain/cloud/remote_workspaces.hpp"
#include "brain/cloud/web_grants.hpp"
#include "brain/hook_slot.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/tools/governed_test_util.hpp"
#include "brain/tools/tool_routes.hpp"
#include "common/json.hpp"

#include <set>

namespace cvn::cloud {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using cvn::test::eventually;
using cvn::test::J;

std::string rid(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

bj::object def(std::string_view name) {
  return bj::object{{"name", name}, {"description", "d"}, {"parameters", bj::object{{"type", "object"}}}};
}

// A brain on the real card path, with fixture lines for the code workspace
// and Orrin, a device link whose messages the test reads, and tool bodies
// that note what reached them.
struct GateTest : tools::test::GovernedFixture {
  std::mutex mutex;
  std::vector<std::string> reached;
  std::optional<rt::QueueReceiver<std::string>> link;
  int copies_made = 0;
  bool web_copy_fails = false;

  GateTest() {
    auto [tx, rx] = rt::make_queue<std::string>();
    set_device_sender(*fx.brain, DeviceSender{std::move(tx), 1});
    link.emplace(std::move(rx));
    tools::update_governed_hooks(*fx.brain, [](tools::GovernedHooks& h) {
      h.ide_tool_definitions = [](brain::Brain&) {
        std::vector<bj::object> out;
        for (auto n : {"ide_read", "ide_write", "ide_run", "ide_build_start", "ide_build_all", "ide_git_stage"})
          out.push_back(def(n));
        return out;
      };
    });
    RemoteWorkspaceHooks w;
    w.resolve_ide_project_root = [](brain::Brain&, const bj::value&) { return std::optional<std::string>("/proj"); };
    w.read_project_allowed_commands = [](brain::Brain&, const std::string&) {
      return std::vector<std::string>{"npm test"};
    };
    w.ide_command_hint = [](const std::string&) { return std::string("Use the Files panel."); };
    w.run_ide_tool = [this](brain::Brain&, std::string name, bj::value args,
                            bool) -> boost::asio::awaitable<common::ToolOutput> {
      note(name + " " + json::dump(args));
      co_return common::ToolOutput{.text = "ide done"};
    };
    w.find_web_copy = [](brain::Brain&, const std::string&) -> Result<std::optional<WebCopy>> { return std::nullopt; };
    w.ensure_web_copy = [this](brain::Brain&, const std::string&) -> Result<WebCopyEnsured> {
      std::lock_guard lock(mutex);
      if (web_copy_fails) return fail("disk full");
      return WebCopyEnsured{.copy = WebCopy{"/copies/proj", "web/proj"}, .made_now = copies_made++ == 0};
    };
    w.web_copy_created = [](brain::Brain&, const std::string&, const std::string&) {};
    w.orrin_app_tools = [](brain::Brain&) {
      std::vector<bj::object> out;
      for (auto n : {"app_orrin_start", "app_orrin_list", "app_orrin_status", "app_orrin_stop"}) out.push_back(def(n));
      return out;
    };
    w.run_orrin_app_tool = [this](brain::Brain&, std::string name, bj::value) -> boost::asio::awaitable<common::ToolOutput> {
      note(name);
      co_return common::ToolOutput{.text = "orrin done"};
    };
    brain::replace_hook_slot(*fx.brain, std::move(w));
    tools::update_tool_routes(*fx.brain, [this](tools::ToolRoutes& r) {
      r.dispatch_os_tool = [this](brain::Brain&, std::string name, bj::value args,
                                  bj::object) -> boost::asio::awaitable<common::ToolOutput> {
        note(name + " " + json::dump(args));
        co_return common::ToolOutput{.text = "done"};
      };
    });
  }
  void note(std::string what) {
    std::lock_guard lock(mutex);
    reached.push_back(std::move(what));
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex);
    return reached;
  }
  std::future<Status> gate(int n, std::string tool, std::string_view args,
                           std::optional<std::string> client = std::string("Studio")) {
    return start(remote_request_handler(*fx.brain, rid(n), std::move(tool), J(args), std::move(client)));
  }
  std::string decided(int n, std::string tool, std::string_view args,
                      std::optional<std::string> client = std::string("Studio")) {
    auto f = gate(n, std::move(tool), args, std::move(client));
    if (!ready(f)) return "<no answer>";
    auto r = f.get();
    return r ? std::string("ok") : r.error();
  }
  std::optional<WebActivity> activity_of(int n) {
    for (const auto& a : list_web_activity(*fx.brain))
      if (a.id == rid(n)) return a;
    return std::nullopt;
  }
  // The device link's messages so far.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto m = link->try_pop()) out.push_back(*m);
    return out;
  }
  void answer_card(const std::string& id, bool approved, std::uint32_t minutes = 0) {
    tools::resolve_tool_approval(*fx.brain, id, tools::ConfirmAnswer{.minutes = minutes, .approved = approved}, "local");
  }
};

constexpr std::string_view kRidaOff =
    "Rida Vaziza on this computer is not shared with your web account. The person at this computer can share it in "
    "Rida Vaziza → Multi-Agent → \"Share with my web account\".";
constexpr std::string_view kOrrinOff =
    "Orrin on this computer is not shared with your web account. The person at this computer can share it in "
    "Settings → Advanced → Orrin → \"Share Orrin with my web account\" (Orrin must be on).";

TEST_F(GateTest, DecidedWithoutAsking) {
  const struct {
    const char* settings;
    const char* tool;
    const char* args;
    std::string want;
    const char* verdict;  // of the activity entry; empty: none written
  } cases[] = {
      {"{}", "ide_read", R"({"path":"a"})", "ok", "ran"},
      {R"({"codeStudioRemote":false})", "ide_read", "{}", "ok", "ran"},
      {R"({"codeStudioRemoteDefaultOn":true,"codeStudioRemote":false})", "ide_read", "{}", std::string(kRidaOff),
       "refused"},
      {R"({"codeStudioRemoteDefaultOn":true,"codeStudioRemote":true})", "ide_read", "{}", "ok", "ran"},
      {"{}", "ide_nothing", "{}", "This computer does not offer the tool ide_nothing to your web account.", "refused"},
      {"{}", "ide_build_start", R"({"command":"rm -rf build"})",
       "This command was refused before anyone was asked: from the web account a command that deletes, fetches and "
       "runs code, or touches credentials never runs, even with the person's click. Use the Files panel. Or ask the "
       "person to run `rm -rf build` in Rida Vaziza's terminal themselves.",
       "refused"},
      {"{}", "ide_run", R"({"command":" npm test "})", "ok", "ran"},
      {R"({"permission":{"ide_write":"deny"}})", "ide_write", "{}",
       "This action (ide_write) is denied by the user's permission rules.", "refused"},
      {R"({"osAutomation":"off"})", "ide_write", "{}",
       "System control is turned off. Enable it in Settings → Behavior → System control to allow this.", "refused"},
      {R"({"orrin":true})", "app_orrin_list", "{}", std::string(kOrrinOff), ""},
      {R"({"orrinRemote":true,"orrin":false})", "app_orrin_list", "{}", std::string(kOrrinOff), ""},
      {R"({"orrin":true,"orrinRemote":true})", "app_orrin_list", "{}", "ok", ""},
      {R"({"orrin":true,"orrinRemote":true})", "app_orrin_other", "{}",
       "This computer does not offer the tool app_orrin_other to your web account.", ""},
      {"{}", "mystery", "{}", "This computer does not offer the tool mystery to your web account.", ""},
      {R"({"permission":{"mystery":"deny"}})", "mystery", "{}",
       "This action (mystery) is denied by the user's permission rules.", ""},
      {R"({"osAutomation":"auto"})", "run_command", R"({"command":"ls -la"})", "ok", ""},
      {R"({"permission":{"read_page":"deny"}})", "wait", R"({"until_text":"Done"})",
       "The rules for this page don't let me read it, so I can't watch it. Wait a number of seconds instead, without "
       "until_text, until_gone or until_url.",
       ""},
      {R"({"permission":{"read_page":"deny"}})", "wait", R"({"seconds":3})", "ok", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " under " + c.settings);
    settings(c.settings);
    ++n;
    EXPECT_EQ(decided(n, c.tool, c.args), c.want);
    const auto entry = activity_of(n);
    EXPECT_EQ(entry ? entry->verdict : std::string(), c.verdict);
    if (entry) {
      EXPECT_EQ(entry->error, c.want == "ok" ? std::nullopt : std::optional<std::string>(c.want));
    }
  }
  EXPECT_TRUE(page("confirm").empty());
  EXPECT_TRUE(sent().empty());
  // The allow-listed command is marked already approved, once.
  EXPECT_TRUE(take_call_preapproved(*fx.brain, rid(7)));
  EXPECT_FALSE(take_call_preapproved(*fx.brain, rid(7)));
  EXPECT_EQ(activity_of(1)->app, "Studio");
  EXPECT_EQ(activity_of(1)->root, "/proj");
  EXPECT_EQ(activity_of(1)->summary, "a");
}

TEST_F(GateTest, CardsGrantsAndVerdicts) {
  settings("{}");
  // A write asks; approved with 60 minutes it leaves a grant.
  auto write = gate(1, "ide_write", R"({"path":"src/a.c","content":"x"})");
  const auto card1 = card(0);
  const auto shown = page("confirm")[0];
  EXPECT_EQ(shown.at("host"), "system");
  EXPECT_EQ(shown.at("ttlMs"), 240000);
  EXPECT_EQ(json::dump(shown.at("action")),
            fmt::format(R"({{"name":"code_studio_from_web","args":{{"tool":"ide_write","args":{{"path":"src/a.c",)"
                        R"("content":"x"}}}},"label":"Rida Vaziza, from Studio: ide_write","remoteId":"{}",)"
                        R"("grant":{{"app":"Studio","root":"/proj","minutes":[15,60,240],"defaultMinutes":60}}}})",
                        rid(1)));
  answer_card(card1, true, 60);
  ASSERT_TRUE(ready(write));
  EXPECT_TRUE(write.get());
  EXPECT_EQ(activity_of(1)->verdict, "approved");
  EXPECT_EQ(sent(), (std::vector<std::string>{fmt::format(R"({{"type":"approval_pending","id":"{}"}})", rid(1))}));

  // The same client and project run under the grant and get the root.
  EXPECT_EQ(decided(2, "ide_write", R"({"path":"src/b.c"})"), "ok");
  EXPECT_EQ(activity_of(2)->verdict, "grant");
  EXPECT_EQ(activity_of(2)->grant, find_web_grant(*fx.brain, "Studio", "/proj"));
  EXPECT_EQ(json::dump(apply_call_root(*fx.brain, rid(2), "ide_write", J(R"({"path":"src/b.c"})"))),
            R"({"path":"src/b.c","root":"/proj"})");

  const struct {
    const char* what;
    const char* tool;
    const char* args;
    std::optional<std::string> client;
    bool approve;
    std::uint32_t minutes;
    bool offers_grant;
    std::string want;
    const char* verdict;
  } asked[] = {
      {"a grant never covers a command", "ide_run", R"({"command":"make"})", "Studio", false, 0, false,
       "The person at this computer did not approve this in Rida Vaziza. Ask them what to do instead — do not try "
       "another way to do it.",
       "declined"},
      {"a key path is never granted", "ide_write", R"({"path":".ssh/config"})", "Studio", true, 60, false, "ok",
       "approved"},
      {"metacharacters are not allow-listed", "ide_run", R"({"command":"npm test; ls"})", "Studio", true, 0, false, "ok",
       "approved"},
      {"30 minutes run once", "ide_write", R"({"path":"x"})", "Other", true, 30, true, "ok", "approved"},
      {"no client, no grant", "ide_write", R"({"path":"x"})", std::nullopt, true, 60, false, "ok", "approved"},
  };
  int n = 10;
  std::size_t cards = 1;
  for (const auto& c : asked) {
    SCOPED_TRACE(c.what);
    ++n;
    auto f = gate(n, c.tool, c.args, c.client);
    const auto id = card(cards);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(page("confirm")[cards].at("action").as_object().contains("grant"), c.offers_grant);
    ++cards;
    answer_card(id, c.approve, c.minutes);
    ASSERT_TRUE(ready(f));
    const auto r = f.get();
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.want);
    EXPECT_EQ(activity_of(n)->verdict, c.verdict);
  }
  EXPECT_EQ(find_web_grant(*fx.brain, "Other", "/proj"), std::nullopt);
  EXPECT_EQ(activity_of(15)->app, "unknown app");
  // An approved command is marked so that its run does not ask again.
  EXPECT_TRUE(take_call_preapproved(*fx.brain, rid(13)));
  EXPECT_FALSE(take_call_preapproved(*fx.brain, rid(12)));

  // A destructive build is refused before anyone is asked, grant or not.
  EXPECT_TRUE(decided(20, "ide_build_start", R"({"command":"sudo rm -rf /"})").starts_with("This command was refused"));
  EXPECT_EQ(page("confirm").size(), cards);

  // Orrin: the list runs at once, a start always asks.
  settings(R"({"orrin":true,"orrinRemote":true})");
  auto orrin = gate(30, "app_orrin_start", "{}");
  const auto orrin_card = card(cards);
  EXPECT_EQ(page("confirm")[cards].at("action").at("name"), "orrin_from_web");
  answer_card(orrin_card, false);
  ASSERT_TRUE(ready(orrin));
  EXPECT_EQ(orrin.get().error(),
            "The person at this computer did not allow this for Orrin. Ask them what to do instead — do not try another "
            "way to do it.");
}

// Answers from the web account itself count under "all" only (these cards
// are the computer's own, host "system").
TEST_F(GateTest, RemoteAnswersFollowTheScope) {
  settings(R"({"osAutomation":"auto"})");
  const struct {
    const char* scope;
    bool remote_settles;
  } cases[] = {{"all", true}, {"none", false}, {"browser-only", false}, {"None", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    fx.brain->set_remote_approval_scope(c.scope);
    ++n;
    auto f = gate(n, "run_command", R"({"command":"sudo ls"})");
    const auto id = card(n - 1);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(page("confirm")[n - 1].at("action").at("label"), "Use a tool from your web account");
    EXPECT_EQ(tools::resolve_confirmation_by_remote_id(*fx.brain, rid(n), true), c.remote_settles);
    if (!c.remote_settles) {
      EXPECT_EQ(f.wait_for(30ms), std::future_status::timeout);
      answer_card(id, true);
    }
    ASSERT_TRUE(ready(f));
    EXPECT_TRUE(f.get());
  }
}

TEST_F(GateTest, ApprovedAtTheGateRunsWithoutASecondCard) {
  settings(R"({"permission":{"add_task":"ask"}})");
  auto f = gate(1, "add_task", R"({"text":"milk"})");
  answer_card(card(0), true);
  ASSERT_TRUE(ready(f));
  ASSERT_TRUE(f.get());
  auto run = start(run_remote_tool_call(*fx.brain, "add_task", J(R"({"text":"milk"})")));
  ASSERT_TRUE(ready(run));
  const auto result = run.get();
  EXPECT_TRUE(result.payload.as_string().starts_with("Added task")) << json::dump(result.payload);
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(page("confirm").size(), 1u);

  // A deny of the rules still refuses.
  settings(R"({"permission":{"add_task":"deny"}})");
  auto denied = start(run_remote_tool_call(*fx.brain, "add_task", J(R"({"text":"bread"})")));
  ASSERT_TRUE(ready(denied));
  const auto refused = denied.get();
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(json::dump(refused.payload), R"("This action (add_task) is denied by the user's permission rules.")");

  // Without the gate the same rules ask on a card of their own.
  settings(R"({"permission":{"add_task":"ask"}})");
  auto own = start(tools::execute_tool_call(*fx.brain, brain::AgentSelector::none(),
                                            providers::ToolCall{"c", "add_task", J(R"({"text":"tea"})"), std::nullopt},
                                            bj::object{}, false));
  const auto second = card(1);
  ASSERT_FALSE(second.empty());
  answer_card(second, false);
  ASSERT_TRUE(ready(own));
  EXPECT_TRUE(own.get().blocked);
}

TEST_F(GateTest, RunningCallsSharingWaitAndWebCopies) {
  const auto run = [&](std::string_view settings_json, std::string tool, std::string_view args) {
    settings(settings_json);
    auto f = start(run_remote_tool_call(*fx.brain, std::move(tool), J(args)));
    EXPECT_TRUE(ready(f));
    const auto r = f.get();
    return std::make_pair(r.payload.is_string() ? std::string(r.payload.get_string()) : json::dump(r.payload), r.is_error);
  };
  EXPECT_EQ(run(R"({"codeStudioRemoteDefaultOn":true,"codeStudioRemote":false})", "ide_read", "{}"),
            std::make_pair(std::string(kRidaOff), true));
  EXPECT_EQ(run(R"({"orrin":true,"orrinRemote":false})", "app_orrin_list", "{}"),
            std::make_pair(std::string(kOrrinOff), true));
  EXPECT_EQ(run(R"({"orrin":false,"orrinRemote":true})", "app_orrin_list", "{}"),
            std::make_pair(std::string(kOrrinOff), true));
  EXPECT_EQ(run(R"({"orrin":true,"orrinRemote":true})", "app_orrin_list", "{}"),
            std::make_pair(std::string("orrin done"), false));

  EXPECT_EQ(run(R"({"codeStudioWebBranch":false})", "ide_write", R"({"path":"a"})"),
            std::make_pair(std::string("ide done"), false));
  const auto first = run("{}", "ide_write", R"({"path":"a"})");
  EXPECT_EQ(first.first,
            "[Rida Vaziza: you work in a separate copy of this project on branch web/proj, made just now from their "
            "current commit. Your changes do not touch the person's files; they review it and merge it, or discard it, "
            "in Rida Vaziza.]\nide done");
  const auto second = run("{}", "ide_write", R"({"path":"b"})");
  EXPECT_TRUE(second.first.starts_with("[Rida Vaziza: you work in a separate copy of this project on branch web/proj. "));
  EXPECT_EQ(run("{}", "ide_build_all", "{}"), std::make_pair(std::string("ide done"), false));
  EXPECT_EQ(run("{}", "ide_read", R"({"path":"a"})"), std::make_pair(std::string("ide done"), false));
  {
    std::lock_guard lock(mutex);
    web_copy_fails = true;
  }
  EXPECT_EQ(run("{}", "ide_write", R"({"path":"c"})"),
            std::make_pair(std::string("Rida Vaziza could not make a separate copy of this project for your changes "
                                       "(disk full). Nothing was done; tell the person."),
                           true));
  EXPECT_EQ(bodies(), (std::vector<std::string>{"app_orrin_list", R"(ide_write {"path":"a"})",
                                                R"(ide_write {"path":"a","root":"/copies/proj"})",
                                                R"(ide_write {"path":"b","root":"/copies/proj"})", "ide_build_all {}",
                                                R"(ide_read {"path":"a"})"}));
}

TEST(RemoteToolCalls, WaitCapDefinitionsAndSummaries) {
  const struct {
    const char* args;
    const char* want;
  } waits[] = {
      {R"({"until_text":"ok","seconds":50})", R"({"until_text":"ok","seconds":25})"},
      {R"({"seconds":50})", R"({"seconds":50})"},
      {R"({"until_url":"x"})", R"({"until_url":"x","seconds":25})"},
      {R"({"until_text":"  ","seconds":50})", R"({"until_text":"  ","seconds":50})"},
      {R"({"until_gone":"x","seconds":10})", R"({"until_gone":"x","seconds":10})"},
  };
  for (const auto& w : waits) EXPECT_EQ(json::dump(cap_wait_seconds(J(w.args), 25)), w.want) << w.args;

  const auto plain = tool_definition_from_json(J(R"({"name":"x"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(json::dump(plain->parameters), R"({"type":"object"})");
  EXPECT_EQ(plain->description, "");
  EXPECT_FALSE(tool_definition_from_json(J(R"({"name":3})")));
  EXPECT_FALSE(tool_definition_from_json(J("[]")));

  std::vector<bj::object> defs{def("run_command"), def("navigate"),
                               J(R"({"name":"wait","description":"Wait up to 60 s.","parameters":{"properties":)"
                                 R"({"seconds":{"description":"up to 60 seconds, up to 60"}}}})")
                                   .as_object(),
                               def("read_disk_file")};
  const auto names = [](const std::vector<ToolEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
  };
  const auto denied_all = adapt_offered_tools(defs, brain::parse_permission_rules(J(R"({"run_command":"deny"})")));
  EXPECT_EQ(names(denied_all), (std::vector<std::string>{"navigate", "wait", "read_disk_file"}));
  EXPECT_EQ(json::dump(denied_all[1].input_schema),
            R"({"properties":{"seconds":{"description":"up to 25 seconds, up to 25"}}})");
  EXPECT_EQ(denied_all[1].description, "Wait up to 25 s.");
  EXPECT_EQ(denied_all[2].description, "Read a text file from anywhere on the user's disk by absolute path.");
  EXPECT_EQ(json::dump(denied_all[2].input_schema),
            R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})");
  const auto denied_on_site =
      adapt_offered_tools(defs, brain::parse_permission_rules(J(R"({"run_command":{"C:\\*":"deny"}})")));
  EXPECT_EQ(names(denied_on_site).size(), 4u);

  const struct {
    const char* tool;
    const char* args;
    const char* summary;
  } summaries[] = {
      {"ide_git_stage", R"({"paths":["a","b"],"unstage":true})", "unstage a, b"},
      {"ide_git_stage", R"({"paths":["a"]})", "stage a"},
      {"ide_write", R"({"path":"a.txt","content":"héllo"})", "a.txt (5 characters)"},
      {"ide_rename", R"({"from":"a","to":"b"})", "a → b"},
      {"ide_git_sync", "{}", "status"},
      {"ide_agent_start", R"({"agent":"coder","prompt":"fix it"})", "coder: fix it"},
      {"ide_run", R"({"command":"make"})", "make"},
      {"ide_read", R"({"path":7})", "7"},
  };
  for (const auto& s : summaries) {
    const auto entry = build_web_activity_record(rid(1), 5, std::nullopt, s.tool, J(s.args), std::string(), "ran", "g");
    EXPECT_EQ(entry.summary, s.summary) << s.tool;
    EXPECT_EQ(entry.app, "unknown app");
    EXPECT_EQ(entry.root, std::nullopt);
    EXPECT_EQ(entry.grant, std::nullopt);
  }
  const auto granted = build_web_activity_record(rid(1), 5, std::string("S"), "ide_read", J("{}"), std::string(200, 'r'),
                                                 "grant", "g1");
  EXPECT_EQ(granted.grant, "g1");
  EXPECT_TRUE(granted.root->starts_with(std::string(119, 'r')));
  EXPECT_TRUE(granted.root->ends_with("…"));
}

TEST(TamselFilter, FromTheWeb) {
  const struct {
    const char* op;
    const char* args;
    const char* want;  // the arguments handed on, or the refusal
  } cases[] = {
      {"tamsel.pause", "{}", "{}"},
      {"workProduct.open", "{}", "This is set on the computer itself, in the Corvane app."},
      {"foo.bar", "{}", R"(Tamsel on the web cannot do "foo.bar" (unknown op).)"},
      {"agent.upsert", R"({"name":"a","workdir":"  "})", R"({"name":"a"})"},
      {"agent.upsert", R"({"workdir":"/home"})", "This is set on the computer itself, in the Corvane app."},
      {"project.upsert", R"({"workdir":null,"x":1})", R"({"x":1})"},
      {"workProduct.add", R"({"path":"/etc/passwd"})", "This is set on the computer itself, in the Corvane app."},
      {"workProduct.add", R"({"path":"","title":"t"})", R"({"path":"","title":"t"})"},
  };
  for (const auto& c : cases) {
    const auto r = filter_web_tamsel_request(c.op, J(c.args));
    EXPECT_EQ(r ? json::dump(*r) : r.error(), c.want) << c.op;
  }
  EXPECT_EQ(tamsel_web_refusal_message(std::nullopt),
            "Tamsel on the web is switched off on this computer, in the Corvane app's settings.");
  EXPECT_FALSE(tamsel_web_on(J(R"({"tamselWeb":false})").as_object()));
  EXPECT_TRUE(tamsel_web_on(J(R"({"tamselWeb":0})").as_object()));
}

TEST_F(GateTest, ToolListFollowsSharing) {
  const auto listed = [&](std::string_view settings_json) {
    settings(settings_json);
    std::set<std::string> names;
    for (const auto& e : list_web_tools(*fx.brain)) names.insert(e.name);
    return names;
  };
  auto shared = listed(R"({"orrin":true,"orrinRemote":true})");
  EXPECT_TRUE(shared.contains("ide_write"));
  EXPECT_TRUE(shared.contains("app_orrin_start"));
  EXPECT_TRUE(shared.contains("run_command"));
  auto closed = listed(R"({"codeStudioRemoteDefaultOn":true,"permission":{"run_command":"deny"}})");
  EXPECT_FALSE(closed.contains("ide_write"));
  EXPECT_FALSE(closed.contains("app_orrin_start"));
  EXPECT_FALSE(closed.contains("run_command"));
  EXPECT_TRUE(closed.contains("navigate"));
}

}  // namespace
}  // namespace cvn::cloud
