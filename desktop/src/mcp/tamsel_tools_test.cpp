// The Tamsel board and owner tools. The workspace itself is not in this
// build, so its lines are filled by a small board kept by the test, which
// records the order of the operations the tools ask of it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <mutex>

#include "brain/tamsel/tamsel_changes.hpp"
#include "mcp/app_tool_test_util.hpp"
#include "rt/scope.hpp"

namespace cvn::mcp::test {
namespace {

using cvn::test::eventually;

struct BoardTask {
  std::string identifier;
  std::string company;
  std::string title;
  std::string priority = "medium";
  std::string holder;  // the runKey that has it checked out
  bool thread_readable = true;
};

// The board the workspace would keep: tasks, checkouts and what was asked.
struct Board {
  std::mutex mu;
  std::map<std::string, BoardTask> tasks;  // by id
  std::vector<std::string> log;
  int next_key = 1;
  bool fail_status = false;

  void note(std::string line) {
    std::lock_guard lock(mu);
    log.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(log, {});
  }
  Result<std::string> find(const bj::object &args) {
    const auto *v = args.if_contains("identifier");
    if (!v || !v->is_string()) return std::unexpected<std::string>("\"identifier\" is required: a task's identifier, like ACME-12.");
    std::lock_guard lock(mu);
    for (const auto &[id, t] : tasks)
      if (t.identifier == v->get_string()) return id;
    return std::unexpected<std::string>("There is no task " + std::string(v->get_string()) + ".");
  }

  TamselOutsideHooks hooks() {
    TamselOutsideHooks h;
    h.open_tamsel_state = [this](brain::Brain &) -> Status {
      note("open");
      return {};
    };
    h.list_outside_tasks = [this](brain::Brain &, std::int64_t, const bj::object &args) -> Result<std::string> {
      note("list " + json::dump(args));
      return std::string("{\"tasks\": []}");
    };
    h.resolve_outside_task = [this](brain::Brain &, const bj::object &args) { return find(args); };
    h.read_task_thread_tail = [this](brain::Brain &, std::string id, std::size_t n) -> mcp::Task<Result<bj::array>> {
      note("thread " + id + " " + std::to_string(n));
      std::lock_guard lock(mu);
      if (!tasks[id].thread_readable) co_return std::unexpected<std::string>("unreadable");
      co_return bj::array{bj::object{{"body", "first"}}};
    };
    h.describe_outside_task = [this](brain::Brain &, const std::string &id, const bj::array &thread) -> Result<std::string> {
      std::lock_guard lock(mu);
      return "Brief of " + tasks[id].identifier + " with " + std::to_string(thread.size()) + " entries";
    };
    h.checkout_outside_task = [this](brain::Brain &, const bj::object &args, const std::optional<std::string> &key,
                                     std::int64_t) -> Result<TamselCheckout> {
      auto id = find(args);
      if (!id) return std::unexpected(id.error());
      std::lock_guard lock(mu);
      auto &t = tasks[*id];
      if (!t.holder.empty() && t.holder != key.value_or(""))
        return std::unexpected<std::string>(R"({"conflict":true,"identifier":")" + t.identifier +
                                            R"(","owner":{"name":"Ada"},"rule":"Stop now and do not retry."})");
      if (t.holder.empty()) t.holder = "out_" + std::to_string(next_key++);
      log.push_back("checkout " + t.identifier);
      return TamselCheckout{bj::object{{"ok", true}, {"runKey", t.holder}}, bj::array{bj::object{{"a", "checkout"}}},
                            t.company, *id};
    };
    h.append_outside_activity = [this](brain::Brain &, bj::array activity) -> mcp::Task<void> {
      note("activity " + json::dump(activity));
      co_return;
    };
    h.verify_outside_run_key = [this](brain::Brain &, bj::object args, std::int64_t) -> mcp::Task<Result<TamselRunRef>> {
      note("verify");
      auto id = find(args);
      if (!id) co_return std::unexpected(id.error());
      const auto *key = args.if_contains("runKey");
      if (!key || !key->is_string())
        co_return std::unexpected<std::string>(
            "\"runKey\" is required: check the task out with app_tamsel_checkout first, and pass the runKey it gave.");
      std::lock_guard lock(mu);
      const auto &t = tasks[*id];
      if (t.holder != key->get_string()) co_return std::unexpected<std::string>("That runKey is not one app_tamsel_checkout gave.");
      co_return TamselRunRef{t.holder, *id, "m1", t.company};
    };
    h.run_tamsel_agent_tool = [this](brain::Brain &, TamselRunRef run, std::string tool,
                                     bj::object args) -> mcp::Task<Result<TamselToolAnswer>> {
      note(tool + " " + json::dump(args));
      if (tool == "tamsel_set_status") {
        if (fail_status) co_return std::unexpected<std::string>("A blocked task needs a reason.");
        std::lock_guard lock(mu);
        tasks[run.task_id].holder.clear();
        co_return TamselToolAnswer{R"({"ok":true,"status":")" + std::string(args.at("status").as_string()) + R"(","rule":"old"})",
                                   TamselChange{run.company_id, {"issue", "comment"}, {run.task_id}}, true};
      }
      co_return TamselToolAnswer{R"({"ok":true,"commentId":"k1"})", TamselChange{run.company_id, {"comment"}, {"k1"}},
                                 false};
    };
    h.edit_outside_task = [this](brain::Brain &, const TamselRunRef &run, const TamselTaskEdits &edits,
                                 std::int64_t) -> Result<TamselEdit> {
      std::lock_guard lock(mu);
      auto &t = tasks[run.task_id];
      bool changed = false;
      if (edits.title && *edits.title != t.title) t.title = *edits.title, changed = true;
      if (edits.priority && *edits.priority != t.priority) t.priority = *edits.priority, changed = true;
      if (edits.description) changed = true;
      log.push_back("edit " + t.title + " " + t.priority);
      return TamselEdit{changed, changed ? bj::array{bj::object{{"a", "edit"}}} : bj::array{}};
    };
    return h;
  }
};

struct TamselToolsTest : AppToolFixture {
  std::shared_ptr<Board> board = std::make_shared<Board>();
  TamselToolsTest() {
    board->tasks["i1"] = BoardTask{"ACME-1", "co1", "Write the brief"};
    board->tasks["i2"] = BoardTask{"ACME-2", "co1", "Fix the sink", "high", "", false};
    fill<TamselOutsideHooks>([b = board](TamselOutsideHooks &h) { h = b->hooks(); });
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto &m : fx.page("tamsel_changed")) out.push_back(m);
    return out;
  }
  std::string checkout(std::string_view identifier) {
    return std::string(J(text(call("app_tamsel_checkout", R"({"identifier":")" + std::string(identifier) + R"("})")))
                           .at("runKey")
                           .as_string());
  }
};

TEST_F(TamselToolsTest, ReadingPostsNoNoticeAndAnUnreadableThreadStillDescribesTheTask) {
  EXPECT_EQ(text(call("app_tamsel_list", R"({"status":"all","limit":3})")), "{\"tasks\": []}");
  EXPECT_EQ(text(call("app_tamsel_get", R"({"identifier":"ACME-1"})")), "Brief of ACME-1 with 1 entries");
  EXPECT_EQ(text(call("app_tamsel_get", R"({"identifier":"ACME-2"})")), "Brief of ACME-2 with 0 entries");
  const auto missing = call("app_tamsel_get", R"({"identifier":"ACME-9"})");
  EXPECT_TRUE(failed(missing));
  EXPECT_EQ(text(missing), "There is no task ACME-9.");
  EXPECT_EQ(board->take(), (std::vector<std::string>{"open", R"(list {"status":"all","limit":3})", "open", "thread i1 20",
                                                     "open", "thread i2 20", "open"}));
  EXPECT_TRUE(notices().empty());
}

TEST_F(TamselToolsTest, CheckoutAnnouncesTheTaskAndAConflictIsAnErrorWithoutNotice) {
  const auto first = call("app_tamsel_checkout", R"({"identifier":"ACME-1","runKey":"  "})");
  EXPECT_FALSE(failed(first));
  EXPECT_EQ(text(first), "{\n  \"ok\": true,\n  \"runKey\": \"out_1\"\n}");
  ASSERT_TRUE(eventually([&] { return notices().size() == 1; }));
  EXPECT_EQ(notices()[0], R"({"type":"tamsel_changed","companyId":"co1","kind":["issue"],"ids":["i1"],"seq":1})");

  const auto conflict = call("app_tamsel_checkout", R"({"identifier":"ACME-1"})");
  EXPECT_TRUE(failed(conflict));
  EXPECT_EQ(J(text(conflict)).at("conflict"), true);
  // Renewing one's own checkout goes through.
  EXPECT_FALSE(failed(call("app_tamsel_checkout", R"({"identifier":"ACME-1","runKey":"out_1"})")));
  EXPECT_EQ(board->take(), (std::vector<std::string>{"open", "checkout ACME-1", R"(activity [{"a":"checkout"}])", "open",
                                                     "open", "checkout ACME-1", R"(activity [{"a":"checkout"}])"}));
  ASSERT_TRUE(eventually([&] { return notices().size() == 2; }));
  EXPECT_EQ(J(notices()[1]).at("seq"), 2);
}

TEST_F(TamselToolsTest, ArgumentsAreRefusedBeforeTheWorkspaceIsAskedToChange) {
  struct Row {
    std::string tool;
    std::string args;
    std::string refusal;
  };
  const std::string long_text(50001, 'd');
  const Row rows[] = {
      {"app_tamsel_comment", R"({"identifier":"ACME-1","body":"   "})", "\"body\" is required: write the comment."},
      {"app_tamsel_update", R"({"identifier":"ACME-1","reason":"why"})",
       "Give app_tamsel_update something to change: status (with comment, reason or blockedBy), comment, title, "
       "description or priority."},
      {"app_tamsel_update", R"({"identifier":"ACME-1","title":5})", "\"title\" must be text."},
      {"app_tamsel_update", R"({"identifier":"ACME-1","title":" \t "})", "A task needs a title."},
      {"app_tamsel_update", R"({"identifier":"ACME-1","description":")" + long_text + R"("})",
       "Keep the description to 50000 characters."},
      {"app_tamsel_update", R"({"identifier":"ACME-1","description":[]})", "\"description\" must be text."},
      {"app_tamsel_update", R"({"identifier":"ACME-1","priority":"urgent"})",
       "\"priority\" is critical, high, medium or low."},
  };
  for (const auto &row : rows) {
    const auto result = call(row.tool, row.args);
    EXPECT_TRUE(failed(result));
    EXPECT_EQ(text(result), row.refusal) << row.args.substr(0, 80);
  }
  // Only the workspace was opened: no run key checked, nothing written.
  for (const auto &line : board->take()) EXPECT_EQ(line, "open");
  // A description of exactly 50000 characters is taken.
  const auto key = checkout("ACME-1");
  board->take();
  EXPECT_FALSE(failed(call("app_tamsel_update", R"({"identifier":"ACME-1","runKey":")" + key +
                                                    R"(","description":")" + std::string(50000, 'd') + R"("})")));
  const auto missing_key = call("app_tamsel_comment", R"({"identifier":"ACME-1","body":"hi"})");
  EXPECT_EQ(text(missing_key),
            "\"runKey\" is required: check the task out with app_tamsel_checkout first, and pass the runKey it gave.");
}

TEST_F(TamselToolsTest, CommentRunsTheEmployeeToolUnderTheCheckedOutRun) {
  const auto key = checkout("ACME-1");
  board->take();
  const auto result = call("app_tamsel_comment", R"({"identifier":"ACME-1","runKey":")" + key + R"(","body":"  Done soon  "})");
  EXPECT_EQ(text(result), R"({"ok":true,"commentId":"k1"})");
  EXPECT_EQ(board->take(), (std::vector<std::string>{"open", "verify", R"(tamsel_comment {"body":"Done soon"})"}));
  ASSERT_TRUE(eventually([&] { return notices().size() == 2; }));
  EXPECT_EQ(notices()[1], R"({"type":"tamsel_changed","companyId":"co1","kind":["comment"],"ids":["k1"],"seq":2})");
  EXPECT_EQ(text(call("app_tamsel_comment", R"({"identifier":"ACME-1","runKey":"out_99","body":"x"})")),
            "That runKey is not one app_tamsel_checkout gave.");
}

TEST_F(TamselToolsTest, UpdateEditsThenChangesStatusAndWakesTheRunnerAfterTheNotice) {
  const auto key = checkout("ACME-1");
  board->take();
  auto wake = start([](brain::Brain &b) -> boost::asio::awaitable<bool> {
    co_await b.state<tamsel::TamselRunnerWake>().notify.notified();
    co_return true;
  }(*fx.brain));

  const auto result = call("app_tamsel_update", R"({"identifier":"ACME-1","runKey":")" + key +
                                                    R"(","title":"  New   title  ","priority":"High","status":"done",)"
                                                    R"("comment":"  all good ","reason":null,"blockedBy":["ACME-2"]})");
  ASSERT_FALSE(failed(result)) << text(result);
  EXPECT_EQ(json::dump(J(text(result))),
            R"({"ok":true,"updated":true,"status":"done","rule":"Your turn on this task is over: the runKey no longer )"
            R"(holds it. Do not write to it again unless you check it out again.","released":true})");
  EXPECT_EQ(board->take(),
            (std::vector<std::string>{"open", "verify", "edit New title high", R"(activity [{"a":"edit"}])",
                                      R"(tamsel_set_status {"status":"done","comment":"  all good ","blockedBy":["ACME-2"]})"}));
  ASSERT_TRUE(ready(wake));
  ASSERT_TRUE(eventually([&] { return notices().size() == 2; }));
  EXPECT_EQ(notices()[1],
            R"({"type":"tamsel_changed","companyId":"co1","kind":["issue","comment"],"ids":["i1"],"seq":2})");
}

TEST_F(TamselToolsTest, UpdateWithTheSameTitleChangesNothingAndACommentAlone) {
  const auto key = checkout("ACME-1");
  const auto same = call("app_tamsel_update", R"({"identifier":"ACME-1","runKey":")" + key +
                                                  R"(","title":"Write the brief","status":null})");
  EXPECT_EQ(json::dump(J(text(same))), R"({"ok":true,"updated":false})");
  const auto long_title = std::string(400, 't');
  call("app_tamsel_update", R"({"identifier":"ACME-1","runKey":")" + key + R"(","title":")" + long_title + R"("})");
  EXPECT_EQ(board->tasks["i1"].title, std::string(300, 't'));
  const auto commented = call("app_tamsel_update", R"({"identifier":"ACME-1","runKey":")" + key + R"(","comment":" note "})");
  EXPECT_EQ(json::dump(J(text(commented))), R"({"ok":true,"comment":{"ok":true,"commentId":"k1"}})");
  // The checkout, the long title and the comment: no notice for the unchanged title.
  ASSERT_TRUE(eventually([&] { return notices().size() == 3; }));
  EXPECT_EQ(J(notices()[1]).at("kind").at(0), "issue");
  EXPECT_EQ(J(notices()[2]).at("kind").at(0), "comment");
}

TEST_F(TamselToolsTest, AFailedStatusChangeKeepsTheEditsAndReportsTheError) {
  const auto key = checkout("ACME-1");
  board->fail_status = true;
  const auto result = call("app_tamsel_update", R"({"identifier":"ACME-1","runKey":")" + key +
                                                    R"(","priority":"low","status":"blocked"})");
  EXPECT_TRUE(failed(result));
  EXPECT_EQ(text(result), "A blocked task needs a reason.");
  EXPECT_EQ(board->tasks["i1"].priority, "low");
}

TEST_F(TamselToolsTest, NotAvailableUntilTheWorkspaceIsBuilt) {
  fill<TamselOutsideHooks>([](TamselOutsideHooks &h) { h = TamselOutsideHooks{}; });
  const auto result = call("app_tamsel_get", R"({"identifier":"ACME-1"})");
  EXPECT_TRUE(failed(result));
  EXPECT_EQ(text(result), "app_tamsel_get is not available in this build.");
}

TEST(TamselChangeSeq, ConcurrentNoticesCarryDistinctNumbers) {
  chat::test::RouterFixture fx;
  std::vector<std::thread> posters;
  std::mutex mu;
  std::vector<std::int64_t> seen;
  for (int i = 0; i < 8; ++i)
    posters.emplace_back([&] {
      const auto seq = tamsel::post_tamsel_changed(*fx.brain, std::nullopt, {"issue"}, {"i"});
      std::lock_guard lock(mu);
      seen.push_back(seq);
    });
  for (auto &t : posters) t.join();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace cvn::mcp::test
