// The task-board tools through which an outside agent works on Tamsel as one
// of its team members: list, read, check out, comment, update. Arguments are
// checked before the workspace is asked to change anything; every change
// the workspace reports is announced to the pages, then the runner woken.
#include <array>
#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/hook_slot.hpp"
#include "brain/tamsel/tamsel_args.hpp"
#include "brain/tamsel/tamsel_changes.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "mcp/app_tools.hpp"

// Asio frees its coroutine frames with the matching aligned delete; GCC 12
// cannot see through that pairing once it inlines the allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace bj = boost::json;

namespace cvn::mcp {

namespace {

constexpr std::array<std::string_view, 5> kBoardTools = {"app_tamsel_list", "app_tamsel_get", "app_tamsel_checkout",
                                                         "app_tamsel_comment", "app_tamsel_update"};
constexpr std::size_t kTitleChars = 300;
constexpr std::size_t kDescriptionChars = 50000;
constexpr std::size_t kThreadTail = 20;
constexpr std::string_view kReleasedRule =
    "Your turn on this task is over: the runKey no longer holds it. Do not write to it again unless you check it out "
    "again.";

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

void announce(brain::Brain &brain, const std::optional<TamselChange> &change, bool wake) {
  if (change) tamsel::post_tamsel_changed(brain, change->company_id, change->kinds, change->ids);
  if (wake) tamsel::wake_tamsel_runner(brain);
}

TamselChange issue_change(const std::optional<std::string> &company, const std::string &task_id) {
  return TamselChange{company, {"issue"}, {task_id}};
}

struct Common {
  std::shared_ptr<const TamselOutsideHooks> hooks;
  std::int64_t now = 0;
};

AppToolOutcome list(brain::Brain &brain, const Common &c, const bj::object &args) {
  auto listing = c.hooks->list_outside_tasks(brain, c.now, args);
  if (!listing) return app_tool_error(listing.error());
  return app_tool_ok(std::move(*listing));
}

boost::asio::awaitable<AppToolOutcome> get(brain::Brain &brain, const Common &c, const bj::object &args) {
  auto task = c.hooks->resolve_outside_task(brain, args);
  if (!task) co_return app_tool_error(task.error());
  auto read = c.hooks->read_task_thread_tail(brain, *task, kThreadTail);
  auto thread = co_await std::move(read);
  // An unreadable thread still leaves the task to describe.
  auto text = c.hooks->describe_outside_task(brain, *task, thread ? *thread : bj::array{});
  if (!text) co_return app_tool_error(text.error());
  co_return app_tool_ok(std::move(*text));
}

boost::asio::awaitable<AppToolOutcome> checkout(brain::Brain &brain, const Common &c, const bj::object &args) {
  const auto run_key = tamsel::tamsel_str_arg(args, "runKey");
  auto taken = c.hooks->checkout_outside_task(brain, args, run_key, c.now);
  if (!taken) co_return app_tool_error(taken.error());
  if (!taken->activity.empty()) {
    auto append = c.hooks->append_outside_activity(brain, std::move(taken->activity));
    co_await std::move(append);
  }
  auto answer = app_tool_json(taken->answer);
  announce(brain, issue_change(taken->company_id, taken->task_id), false);
  co_return answer;
}

boost::asio::awaitable<AppToolOutcome> comment(brain::Brain &brain, const Common &c, const bj::object &args) {
  const auto body = tamsel::tamsel_str_arg(args, "body");
  if (!body) co_return app_tool_error("\"body\" is required: write the comment.");
  auto verify = c.hooks->verify_outside_run_key(brain, args, c.now);
  auto run = co_await std::move(verify);
  if (!run) co_return app_tool_error(run.error());
  auto call = c.hooks->run_tamsel_agent_tool(brain, std::move(*run), "tamsel_comment", bj::object{{"body", *body}});
  auto done = co_await std::move(call);
  if (!done) co_return app_tool_error(done.error());
  announce(brain, done->change, done->wake);
  co_return app_tool_ok(std::move(done->text));
}

// The edits of app_tamsel_update, or the refusal of the first bad one.
std::expected<TamselTaskEdits, std::string> read_task_edits(const bj::object &args) {
  TamselTaskEdits edits;
  if (const auto *title = args.if_contains("title"); title && !title->is_null()) {
    if (!title->is_string()) return std::unexpected("\"title\" must be text.");
    auto collapsed = common::collapse_whitespace(title->get_string(), kTitleChars);
    if (collapsed.empty()) return std::unexpected("A task needs a title.");
    edits.title = std::move(collapsed);
  }
  if (const auto *description = args.if_contains("description"); description && !description->is_null()) {
    if (!description->is_string()) return std::unexpected("\"description\" must be text.");
    if (char_count(description->get_string()) > kDescriptionChars)
      return std::unexpected(fmt::format("Keep the description to {} characters.", kDescriptionChars));
    edits.description = common::trim_unicode(description->get_string(), common::InvalidBytes::keep);
  }
  if (const auto *priority = args.if_contains("priority"); priority && !priority->is_null()) {
    edits.priority = tamsel::priority_from_value(*priority);
    if (!edits.priority) return std::unexpected("\"priority\" is critical, high, medium or low.");
  }
  return edits;
}

boost::asio::awaitable<AppToolOutcome> update(brain::Brain &brain, const Common &c, const bj::object &args) {
  auto edits = read_task_edits(args);
  if (!edits) co_return app_tool_error(edits.error());
  const auto status = tamsel::tamsel_str_arg(args, "status");
  const auto note = tamsel::tamsel_str_arg(args, "comment");
  const bool edits_given = edits->title || edits->description || edits->priority;
  if (!status && !note && !edits_given)
    co_return app_tool_error(
        "Give app_tamsel_update something to change: status (with comment, reason or blockedBy), comment, title, "
        "description or priority.");
  auto verify = c.hooks->verify_outside_run_key(brain, args, c.now);
  auto run = co_await std::move(verify);
  if (!run) co_return app_tool_error(run.error());

  bj::object answer{{"ok", true}};
  std::optional<TamselChange> change;
  bool wake = false;
  if (edits_given) {
    auto edited = c.hooks->edit_outside_task(brain, *run, *edits, c.now);
    if (!edited) co_return app_tool_error(edited.error());
    answer["updated"] = edited->changed;
    if (edited->changed) change = issue_change(run->company_id, run->task_id);
    if (!edited->activity.empty()) {
      auto append = c.hooks->append_outside_activity(brain, std::move(edited->activity));
      co_await std::move(append);
    }
  }
  std::optional<TamselToolAnswer> tool;
  if (status) {
    bj::object tool_args{{"status", *status}};
    for (std::string_view key : {"comment", "reason", "blockedBy"})
      if (const auto *v = args.if_contains(key); v && !v->is_null()) tool_args[key] = *v;
    auto call = c.hooks->run_tamsel_agent_tool(brain, *run, "tamsel_set_status", std::move(tool_args));
    auto done = co_await std::move(call);
    if (!done) {
      // The edits stay saved; their notice still goes out.
      announce(brain, change, false);
      co_return app_tool_error(done.error());
    }
    if (auto parsed = json::parse(done->text); parsed && parsed->is_object())
      for (const auto &[key, value] : parsed->as_object()) answer[key] = value;
    answer["released"] = true;
    answer["rule"] = kReleasedRule;
    tool = std::move(*done);
  } else if (note) {
    auto call = c.hooks->run_tamsel_agent_tool(brain, *run, "tamsel_comment", bj::object{{"body", *note}});
    auto done = co_await std::move(call);
    if (!done) {
      announce(brain, change, false);
      co_return app_tool_error(done.error());
    }
    if (auto parsed = json::parse(done->text); parsed && parsed->is_object()) answer["comment"] = std::move(*parsed);
    tool = std::move(*done);
  }
  if (tool) {
    if (tool->change) change = tool->change;
    wake = tool->wake;
  }
  auto out = app_tool_json(answer);
  announce(brain, change, wake);
  co_return out;
}

}  // namespace

bool is_tamsel_board_tool(std::string_view name) {
  return std::find(kBoardTools.begin(), kBoardTools.end(), name) != kBoardTools.end();
}

boost::asio::awaitable<AppToolOutcome> execute_tamsel_board_tool(brain::Brain &brain, const std::string &name,
                                                                 const bj::object &args) {
  Common c{brain::read_hook_slot<TamselOutsideHooks>(brain), 0};
  if (common::not_built_slot(c.hooks->open_tamsel_state)) co_return app_tool_error(tool_not_available(name));
  if (auto opened = c.hooks->open_tamsel_state(brain); !opened) co_return app_tool_error(opened.error());
  c.now = static_cast<std::int64_t>(common::now_unix_millis());
  if (name == "app_tamsel_list") co_return list(brain, c, args);
  if (name == "app_tamsel_get") {
    auto op = get(brain, c, args);
    co_return co_await std::move(op);
  }
  if (name == "app_tamsel_checkout") {
    auto op = checkout(brain, c, args);
    co_return co_await std::move(op);
  }
  if (name == "app_tamsel_comment") {
    auto op = comment(brain, c, args);
    co_return co_await std::move(op);
  }
  auto op = update(brain, c, args);
  co_return co_await std::move(op);
}

}  // namespace cvn::mcp
