#include "brain/cloud/remote_tool_calls.hpp"

#include <array>
#include <cmath>

#include <boost/json/array.hpp>
#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/cloud/remote_guards.hpp"
#include "brain/cloud/remote_workspaces.hpp"
#include "brain/cloud/web_request_gate.hpp"
#include "brain/settings/settings_store.hpp"
#include "brain/tools/tool_execution.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "rt/blocking.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::cloud {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::array<std::string_view, 7> kAlwaysDirect = {"ide_open",         "ide_workspace", "ide_build_all",
                                                           "ide_build_stop",   "ide_build_result", "ide_agent_stop",
                                                           "ide_agent_result"};
constexpr std::array<std::string_view, 10> kReadingTools = {"ide_tree",    "ide_read",    "ide_show",     "ide_search",
                                                            "ide_outline", "ide_symbols", "ide_summary",  "ide_git_diff",
                                                            "ide_git_status", "ide_agents_status"};




bool names_condition(const bj::value& args) {
  for (auto key : {"until_text", "until_gone", "until_url"}) {
    const auto* v = arg_member(args, key);
    if (v && v->is_string() && !common::trim_unicode(v->get_string(), common::InvalidBytes::replace).empty())
      return true;
  }
  return false;
}

RemoteToolResult error_result(std::string text) { return {bj::value(std::move(text)), true}; }

bj::value with_root(bj::value args, const std::string& folder) {
  if (!args.is_object()) args = bj::object{};
  args.as_object()["root"] = folder;
  return args;
}

asio::awaitable<common::ToolOutput> run_ide_through_web_copy(brain::Brain& brain, std::string tool, bj::value args,
                                                             bool preapproved) {
  const auto hooks = remote_workspace_hooks(brain);
  const auto direct = [&](bj::value a) { return hooks->run_ide_tool(brain, tool, std::move(a), preapproved); };
  const auto settings = brain::read_settings_document(brain.store());
  const auto root = hooks->resolve_ide_project_root(brain, args);
  if (is_listed(kAlwaysDirect, tool) || !code_studio_web_branch_on(settings) || !root) {
    auto run = direct(std::move(args));
    co_return co_await std::move(run);
  }
  auto self = brain.shared_from_this();

  if (is_project_reading_tool(tool)) {
    auto lookup = rt::run_blocking(brain.runtime(), [self, hooks, root = *root] { return hooks->find_web_copy(*self, root); });
    auto found = co_await std::move(lookup);
    if (!found) {
      const auto note =
          fmt::format("Read from the project itself: its web copy could not be used ({}).", found.error());
      auto run = direct(std::move(args));
      auto output = co_await std::move(run);
      co_return prefix_result_with_note(note, std::move(output));
    }
    std::error_code ec;
    if (*found && std::filesystem::is_directory((*found)->folder, ec)) args = with_root(std::move(args), (*found)->folder);
    auto run = direct(std::move(args));
    co_return co_await std::move(run);
  }

  auto ensure = rt::run_blocking(brain.runtime(), [self, hooks, root = *root] { return hooks->ensure_web_copy(*self, root); });
  auto ensured = co_await std::move(ensure);
  if (!ensured)
    co_return common::ToolOutput{
        .text = fmt::format("Rida Vaziza could not make a separate copy of this project for your changes ({}). Nothing "
                            "was done; tell the person.",
                            ensured.error()),
        .is_error = true};
  if (!ensured->copy) {
    auto run = direct(std::move(args));
    auto output = co_await std::move(run);
    co_return prefix_result_with_note(web_copy_note_for_reason(ensured->reason), std::move(output));
  }
  if (ensured->made_now) hooks->web_copy_created(brain, *root, ensured->copy->branch);
  auto run = direct(with_root(std::move(args), ensured->copy->folder));
  auto output = co_await std::move(run);
  co_return prefix_result_with_note(web_copy_note_for_copy(ensured->copy->branch, ensured->made_now), std::move(output));
}

}  // namespace

std::optional<RemoteToolDefinition> tool_definition_from_json(const bj::value& tool) {
  const auto* o = tool.if_object();
  const auto* name = o ? o->if_contains("name") : nullptr;
  if (!name || !name->is_string()) return std::nullopt;
  RemoteToolDefinition def{.name = std::string(name->get_string())};
  if (const auto* d = o->if_contains("description"); d && d->is_string()) def.description = d->get_string();
  const auto* p = o->if_contains("parameters");
  def.parameters = p ? *p : bj::value(bj::object{{"type", "object"}});
  return def;
}

RemoteToolResult tool_output_to_reply(const common::ToolOutput& output) {
  RemoteToolResult r{.payload = bj::value(output.text), .is_error = output.is_error || output.blocked};
  if (output.image) r.payload = bj::object{{"content", output.text}, {"image", *output.image}};
  return r;
}

std::vector<ToolEntry> list_web_tools(brain::Brain& brain) {
  const auto settings = brain::read_settings_document(brain.store());
  return adapt_offered_tools(build_web_tool_list(brain), read_remote_permission_rules(settings));
}

bj::value cap_wait_seconds(bj::value args, int cap) {
  if (!names_condition(args) || !args.is_object()) return args;
  const auto* seconds = arg_member(args, "seconds");
  double limit = 30;
  if (seconds && !seconds->is_null()) {
    const double s = json_value_to_f64(*seconds);
    limit = std::isfinite(s) ? std::clamp(std::round(s), 1.0, 60.0) : 30;
  }
  if (limit > cap) args.as_object()["seconds"] = cap;
  return args;
}

bool acts_on_project(std::string_view tool) {
  constexpr std::array<std::string_view, 7> kNot = {"ide_open",       "ide_workspace",    "ide_build_all",
                                                    "ide_agent_stop", "ide_build_stop",   "ide_agent_result",
                                                    "ide_build_result"};
  return !is_listed(kNot, tool);
}

bool is_project_reading_tool(std::string_view tool) { return is_listed(kReadingTools, tool); }

std::string web_copy_note_for_copy(std::string_view branch, bool made_now) {
  return fmt::format(
      "[Rida Vaziza: you work in a separate copy of this project on branch {}{}. Your changes do not touch the "
      "person's files; they review it and merge it, or discard it, in Rida Vaziza.]",
      branch, made_now ? ", made just now from their current commit" : "");
}

std::string web_copy_note_for_reason(std::string_view reason) {
  return fmt::format("[Rida Vaziza: {}, so changes go straight into the person's files.]", reason);
}

common::ToolOutput prefix_result_with_note(std::string_view note, common::ToolOutput result) {
  result.text = fmt::format("{}\n{}", note, result.text);
  return result;
}

asio::awaitable<RemoteToolResult> run_remote_tool_call(brain::Brain& brain, std::string tool, bj::value args,
                                                       bool preapproved) {
  const auto settings = brain::read_settings_document(brain.store());
  if (tool.starts_with("app_orrin_")) {
    if (!is_orrin_remote_on(settings))
      co_return error_result(
          "Orrin on this computer is not shared with your web account. The person at this computer can share it in "
          "Settings → Advanced → Orrin → \"Share Orrin with my web account\" (Orrin must be on).");
    auto run = remote_workspace_hooks(brain)->run_orrin_app_tool(brain, tool, std::move(args));
    auto output = co_await std::move(run);
    co_return tool_output_to_reply(output);
  }
  if (tool.starts_with("ide_")) {
    if (!code_studio_remote_on(settings))
      co_return error_result(
          "Rida Vaziza on this computer is not shared with your web account. The person at this computer can share it "
          "in Rida Vaziza → Multi-Agent → \"Share with my web account\".");
    auto run = run_ide_through_web_copy(brain, tool, std::move(args), preapproved);
    auto output = co_await std::move(run);
    co_return tool_output_to_reply(output);
  }
  if (tool == "wait") args = cap_wait_seconds(std::move(args), 25);
  // The gate already decided: an "ask" of the rules is answered by it, a
  // deny still refuses.
  providers::ToolCall call{common::new_uuid_v4(), tool, std::move(args), std::nullopt};
  auto exec = tools::execute_tool_call(brain, brain::AgentSelector::none(), std::move(call), settings, false);
  auto approved = tools::with_remote_gate_approval(std::move(exec));
  const auto result = co_await std::move(approved);
  co_return tool_output_to_reply(
      common::ToolOutput{.text = result.text, .image = result.image, .is_error = result.is_error, .blocked = result.blocked});
}

WebActivity build_web_activity_record(const std::string& request_id, std::int64_t at,
                                      const std::optional<std::string>& app, std::string_view tool,
                                      const bj::value& args, const std::optional<std::string>& root,
                                      std::string verdict, std::optional<std::string> grant) {
  const auto arg = [&](std::string_view key) { return arg_text(arg_member(args, key)); };
  std::string summary;
  if (tool == "ide_run") {
    summary = arg("command");
  } else if (tool == "ide_write") {
    const auto* content = arg_member(args, "content");
    std::size_t chars = 0;
    if (content && content->is_string()) {
      const std::string_view text = content->get_string();
      for (std::size_t at_byte = 0; at_byte < text.size(); at_byte += common::utf8_char_at(text, at_byte).size) ++chars;
    }
    summary = fmt::format("{} ({} characters)", arg("path"), chars);
  } else if (tool == "ide_rename") {
    summary = arg("from") + " → " + arg("to");
  } else if (tool == "ide_search") {
    summary = arg("query");
  } else if (tool == "ide_git_sync") {
    summary = arg("action");
    if (summary.empty()) summary = "status";
  } else if (tool == "ide_git_stage") {
    const auto* unstage = arg_member(args, "unstage");
    std::string paths;
    if (const auto* list = arg_member(args, "paths"); list && list->is_array())
      for (const auto& p : list->get_array())
        if (p.is_string()) paths += (paths.empty() ? "" : ", ") + std::string(p.get_string());
    summary = std::string(unstage && json_value_is_truthy(*unstage) ? "unstage" : "stage") + " " + paths;
  } else if (tool == "ide_git_commit") {
    summary = arg("message");
  } else if (tool == "ide_agent_start") {
    summary = arg("agent") + ": " + arg("prompt");
  } else if (tool == "ide_agent_stop" || tool == "ide_agent_result") {
    summary = arg("run");
  } else {
    summary = arg("path");
  }
  WebActivity entry{.id = request_id,
                    .at = at,
                    .app = app ? *app : std::string("unknown app"),
                    .tool = shorten_redacted_text(tool, 120),
                    .summary = shorten_redacted_text(summary, 120),
                    .verdict = std::move(verdict)};
  if (root && !root->empty()) entry.root = shorten_redacted_text(*root, 120);
  if (entry.verdict == "grant") entry.grant = std::move(grant);
  return entry;
}

}  // namespace cvn::cloud
