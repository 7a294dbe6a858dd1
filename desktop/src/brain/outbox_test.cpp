#include "brain/outbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brain/brain_test_util.hpp"
#include "brain/startup.hpp"
#include "common/json.hpp"
#include "rt/rt_test_util.hpp"
#include "support/temp_dir.hpp"

namespace cvn::brain {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

HeldMessage held(std::string employee, std::string text) {
  return HeldMessage{"run_1", "ACME-7", std::move(employee), std::move(text)};
}

TEST(HeldMessageNotice, EmployeeAndQuotedText) {
  const std::string tail = ". Send it again if you still need it.";
  EXPECT_EQ(held_message_notice(held("Ada", "please  check\n the  report")),
            "The app closed before the message you sent while Ada was working could go out: "
            "\u201Cplease check the report\u201D" + tail);
  EXPECT_EQ(held_message_notice(held(" \t", "  two   words  ")),
            "The app closed before the message you sent while an employee was working could go out: "
            "\u201Ctwo words\u201D" + tail);
  EXPECT_EQ(held_message_notice(held("Ada", " \n\t ")),
            "The app closed before the message you sent while Ada was working could go out" + tail);
  const std::string notice = held_message_notice(held("Ada", std::string(200, 'x') + std::string(300, 'y')));
  EXPECT_THAT(notice, HasSubstr("\u201C" + std::string(200, 'x') + std::string(100, 'y') + "\u201D"));
}

TEST(HeldFile, KeptWithItsTextCutAndTakenOnce) {
  cvn::test::TempDir dir;
  std::string text;
  for (int i = 0; i < 2100; ++i) text += "\u00e9";  // two bytes each: the cut counts characters
  keep_held_message(dir.path(), held("Ada", text));
  const auto file = dir / std::string(kHeldFileName);
  const auto stored = cvn::json::parse(cvn::test::read_file(file));
  ASSERT_TRUE(stored);
  EXPECT_EQ(cvn::json::dump(*stored).substr(0, 55), R"({"runId":"run_1","identifier":"ACME-7","employee":"Ada")");
  EXPECT_EQ(stored->at("text").as_string().size(), 4000u);

  const auto taken = take_held_message(dir.path());
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->run_id, "run_1");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(take_held_message(dir.path()));

  // A record that does not parse is removed all the same.
  cvn::test::write_file(file, R"({"runId": 5})");
  EXPECT_FALSE(take_held_message(dir.path()));
  EXPECT_FALSE(fs::exists(file));

  keep_held_message(dir.path(), held("Ada", "x"));
  clear_held_message(dir.path());
  EXPECT_FALSE(fs::exists(file));
  testing::internal::CaptureStderr();
  clear_held_message(dir.path());  // already gone: no complaint
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A workspace with a run table and a scripted recovery, recording what the
// start-up asks of it.
class FakeWorkspace final : public StartupWorkspace {
 public:
  explicit FakeWorkspace(fs::path folder) : folder_(std::move(folder)) {}
  std::map<std::string, std::optional<std::string>> runs;  // run id -> task id
  std::optional<RecoveryReport> report;
  std::vector<std::string> calls;

  fs::path folder() const override { return folder_; }
  std::optional<std::string> find_run_task(std::string_view run_id) override {
    calls.push_back("find_run_task " + std::string(run_id));
    auto it = runs.find(std::string(run_id));
    return it == runs.end() ? std::nullopt : it->second;
  }
  boost::asio::awaitable<void> post_pending_task_comments(std::vector<PendingTaskComment> comments) override {
    for (const auto& c : comments) calls.push_back(fmt::format("comment {} kind={} {}", c.task_id, c.kind, c.body));
    co_return;
  }
  std::optional<RecoveryReport> recover_interrupted_runs_at_start(std::uint64_t start_ms,
                                                                  std::vector<PendingTaskComment>& comments) override {
    calls.push_back(start_ms > 0 ? "recover" : "recover without a time");
    if (report) comments.push_back(PendingTaskComment{"task_9", "Run interrupted", 3});
    return report;
  }
  boost::asio::awaitable<void> append_tamsel_activity(const RecoveryReport& r) override {
    calls.push_back(fmt::format("activity {}", r.activity.size()));
    co_return;
  }
  void emit_tamsel_changed_all() override { calls.push_back("changed all"); }
  void wake_runner() override { calls.push_back("wake"); }

 private:
  fs::path folder_;
};

struct RecoveryTest : ::testing::Test {
  cvn::test::TempDir dir;
  FakeWorkspace ws{dir.path()};
  rt::Runtime runtime{rt::RuntimeSettings{1, 1}};
  std::string err;
  void recover() {
    testing::internal::CaptureStderr();
    rt::test::run_task(runtime, recover_workspace_at_start(ws));
    err = testing::internal::GetCapturedStderr();
  }
};

TEST_F(RecoveryTest, HeldMessageIsAnnouncedInItsTaskThread) {
  ws.runs["run_1"] = "task_3";
  keep_held_message(dir.path(), held("Ada", "hello"));
  recover();
  EXPECT_THAT(ws.calls, ElementsAre("find_run_task run_1",
                                    "comment task_3 kind=3 The app closed before the message you sent while Ada was "
                                    "working could go out: \u201Chello\u201D. Send it again if you still need it.",
                                    "recover"));
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(dir / std::string(kHeldFileName)));
}

TEST_F(RecoveryTest, HeldMessageOfAVanishedRunLeavesOnlyALine) {
  ws.runs["run_1"] = std::nullopt;  // the run has no task
  keep_held_message(dir.path(), held("Ada", "hello"));
  recover();
  EXPECT_THAT(ws.calls, ElementsAre("find_run_task run_1", "recover"));
  EXPECT_EQ(err, "[tamsel] a held chat message did not go out before the app closed\n");
  EXPECT_FALSE(fs::exists(dir / std::string(kHeldFileName)));
}

TEST_F(RecoveryTest, CleanExitSaysNothing) {
  recover();
  EXPECT_THAT(ws.calls, ElementsAre("recover"));
  EXPECT_EQ(err, "");
}

TEST_F(RecoveryTest, InterruptedRunsAreCountedOnceAndAnnounced) {
  RecoveryReport report;
  report.interrupted_runs = 2;
  report.activity = boost::json::array{1, 2};
  ws.report = report;
  recover();
  EXPECT_THAT(ws.calls, ElementsAre("recover", "activity 2", "comment task_9 kind=3 Run interrupted", "changed all",
                                    "wake"));
  EXPECT_EQ(err, "[tamsel] 2 run(s) the last launch left running were interrupted\n");

  ws.calls.clear();
  ws.report = RecoveryReport{};  // a change without interrupted runs
  recover();
  EXPECT_THAT(ws.calls, ElementsAre("recover", "activity 0", "comment task_9 kind=3 Run interrupted", "changed all",
                                    "wake"));
  EXPECT_THAT(err, Not(HasSubstr("interrupted")));
}

TEST(StartupRecovery, RunsWhenTheWorkspaceOpens) {
  cvn::test::TempDir dir;
  auto ws = std::make_shared<FakeWorkspace>(dir.path());
  test::BrainFixture fx([ws](test::Recorder& r) {
    auto h = test::recording_hooks(r);
    h.boot_tamsel = [ws](Brain&) -> boost::asio::awaitable<Result<std::shared_ptr<StartupWorkspace>>> {
      co_return std::shared_ptr<StartupWorkspace>(ws);
    };
    return h;
  });
  rt::test::run_task(fx.runtime, brain_startup_task(fx.brain));
  EXPECT_THAT(ws->calls, ElementsAre("recover"));
  const auto calls = fx.rec.calls();
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()), ElementsAre("start_tamsel_runner", "start_orrin"));
}

}  // namespace
}  // namespace cvn::brain
