#include "brain/tools/task_lists.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/tools/page_arguments.hpp"
#include "brain/tools/plan_steps.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "store/shortcuts.hpp"

namespace cvn::tools {

namespace {

namespace bj = boost::json;

using common::InvalidBytes;

// Holds the edit lock of one store key for the read-change-write of a list.
std::unique_lock<std::mutex> lock_key(brain::Brain& brain, std::string_view key) {
  auto& state = brain.state<TaskListState>();
  std::mutex* key_mutex = nullptr;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.key_locks.find(key);
    if (it == state.key_locks.end()) it = state.key_locks.try_emplace(std::string(key)).first;
    key_mutex = &it->second;  // map nodes stay put
  }
  return std::unique_lock(*key_mutex);
}

bj::array read_list(brain::Brain& brain, std::string_view key) {
  auto v = store::read_local_store_value(brain.store(), key);
  if (auto* a = v.if_array()) return std::move(*a);
  return {};
}

void write_list(brain::Brain& brain, std::string_view key, const bj::array& list) {
  store::write_local_store_value(brain.store(), key, list);
}

const bj::value& member(const bj::value& v, std::string_view key) {
  static const bj::value null;
  const auto* o = v.if_object();
  const auto* m = o ? o->if_contains(key) : nullptr;
  return m ? *m : null;
}

bool has_string_id(const bj::value& element, std::string_view id) {
  const auto& v = member(element, "id");
  return v.is_string() && v.get_string() == id;
}

std::optional<std::size_t> find_task(const bj::array& tasks, std::string_view id) {
  for (std::size_t i = 0; i < tasks.size(); ++i)
    if (has_string_id(tasks[i], id)) return i;
  return std::nullopt;
}

// The creation time of a new record: now, or the next millisecond whose id
// is not in the list yet, so ids stay unique in their usual form.
std::uint64_t free_millisecond(brain::Brain& brain, const bj::array& list, char prefix) {
  const auto now = brain.state<TaskListState>().clock->wall_ms();
  auto t = static_cast<std::uint64_t>(now < 0 ? 0 : now);
  while (true) {
    const auto id = prefix + common::format_base36(t);
    if (!std::any_of(list.begin(), list.end(), [&](const bj::value& e) { return has_string_id(e, id); })) return t;
    ++t;
  }
}

std::string trimmed(std::string_view text) { return common::trim_unicode(text, InvalidBytes::keep); }

// A truthy member's text form; none when it is not truthy.
std::optional<std::string> truthy_text(const bj::value& args, std::string_view key) {
  const auto& v = member(args, key);
  if (!json_value_is_truthy(v)) return std::nullopt;
  return json_value_to_text(v);
}

std::string numbered_steps(const bj::value& workflow, std::string_view indent) {
  std::string out;
  const auto* steps = member(workflow, "steps").if_array();
  if (!steps) return out;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    if (i) out += '\n';
    out += std::string(indent) + std::to_string(i + 1) + ". " + json_value_to_text((*steps)[i]);
  }
  return out;
}

}  // namespace

bj::array read_task_list(brain::Brain& brain) { return read_list(brain, kTasksKey); }
bj::array read_workflow_list(brain::Brain& brain) { return read_list(brain, kWorkflowsKey); }

std::string task_line_text(const bj::value& task) {
  const bool done = json_value_is_truthy(member(task, "done"));
  return std::string(done ? "[x]" : "[ ]") + " (" + json_value_to_text(member(task, "id")) + ") " +
         json_value_to_text(member(task, "text"));
}

std::string workflow_block_text(const bj::value& workflow) {
  std::string out =
      "(" + json_value_to_text(member(workflow, "id")) + ") " + json_value_to_text(member(workflow, "name"));
  if (const auto& d = member(workflow, "description"); json_value_is_truthy(d)) out += " — " + json_value_to_text(d);
  return out + "\n" + numbered_steps(workflow, "   ");
}

std::string workflow_run_instructions(const bj::value& workflow) {
  std::string out = "Run the saved workflow \"" + json_value_to_text(member(workflow, "name")) + "\"";
  if (const auto& d = member(workflow, "description"); json_value_is_truthy(d))
    out += " (" + json_value_to_text(d) + ")";
  out +=
      ". Carry out these steps in order, verifying each worked before moving to the next and adapting if the page "
      "differs from what a step assumes:\n";
  return out + numbered_steps(workflow, "");
}

std::optional<std::size_t> find_workflow(const bj::array& workflows, const std::optional<std::string>& id,
                                         const std::optional<std::string>& name) {
  if (id && !id->empty()) {
    for (std::size_t i = 0; i < workflows.size(); ++i)
      if (has_string_id(workflows[i], *id)) return i;
    return std::nullopt;
  }
  if (!name || name->empty()) return std::nullopt;
  const auto wanted = common::lower_unicode(trimmed(*name), InvalidBytes::keep);
  for (std::size_t i = 0; i < workflows.size(); ++i) {
    const auto& n = member(workflows[i], "name");
    if (n.is_string() && common::lower_unicode(n.get_string(), InvalidBytes::keep) == wanted) return i;
  }
  return std::nullopt;
}

// ---- tasks

std::string list_tasks_text(brain::Brain& brain) {
  const auto tasks = read_task_list(brain);
  if (tasks.empty()) return "The task list is empty.";
  std::string out;
  for (const auto& t : tasks) {
    if (!out.empty()) out += '\n';
    out += task_line_text(t);
  }
  return out;
}

std::string add_task_from_tool(brain::Brain& brain, std::string_view text) {
  auto task_text = trimmed(text);
  if (task_text.empty()) return "Cannot add an empty task.";
  auto lock = lock_key(brain, kTasksKey);
  auto tasks = read_task_list(brain);
  const auto t = free_millisecond(brain, tasks, 't');
  const auto id = "t" + common::format_base36(t);
  tasks.push_back(bj::object{{"id", id}, {"text", task_text}, {"done", false}, {"createdAt", t}});
  write_list(brain, kTasksKey, tasks);
  return "Added task (" + id + "): " + task_text;
}

std::string complete_task_from_tool(brain::Brain& brain, std::string_view id) {
  auto lock = lock_key(brain, kTasksKey);
  auto tasks = read_task_list(brain);
  const auto at = find_task(tasks, id);
  if (!at) return "No task with id " + std::string(id) + ".";
  auto& task = tasks[*at].as_object();
  task["done"] = true;
  write_list(brain, kTasksKey, tasks);
  return "Marked done: " + json_value_to_text(member(task, "text"));
}

std::string delete_task_from_tool(brain::Brain& brain, std::string_view id) {
  auto lock = lock_key(brain, kTasksKey);
  auto tasks = read_task_list(brain);
  const auto at = find_task(tasks, id);
  if (!at) return "No task with id " + std::string(id) + ".";
  const auto text = json_value_to_text(member(tasks[*at], "text"));
  tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(*at));
  write_list(brain, kTasksKey, tasks);
  return "Deleted: " + text;
}

// ---- workflows

std::string list_workflows_text(brain::Brain& brain) {
  const auto workflows = read_workflow_list(brain);
  if (workflows.empty()) return "No saved workflows yet.";
  std::string out;
  for (const auto& w : workflows) {
    if (!out.empty()) out += "\n\n";
    out += workflow_block_text(w);
  }
  return out;
}

std::string save_workflow_from_tool(brain::Brain& brain, const bj::value& args) {
  const auto name = trimmed(json_text_or_empty(member(args, "name")));
  if (name.empty()) return "A workflow needs a name.";
  bj::array steps;
  if (const auto* given = member(args, "steps").if_array()) {
    for (const auto& s : *given)
      if (auto step = trimmed(json_text_or_empty(s)); !step.empty()) steps.emplace_back(std::move(step));
  }
  if (steps.empty()) return "A workflow needs at least one step.";
  const auto description = trimmed(json_text_or_empty(member(args, "description")));
  const auto count = " — " + std::to_string(steps.size()) + " step(s).";

  auto lock = lock_key(brain, kWorkflowsKey);
  auto workflows = read_workflow_list(brain);
  const auto lowered = common::lower_unicode(name, InvalidBytes::keep);
  for (auto& w : workflows) {
    auto* o = w.if_object();
    const auto* stored = o ? o->if_contains("name") : nullptr;
    if (!stored || !stored->is_string() || common::lower_unicode(stored->get_string(), InvalidBytes::keep) != lowered)
      continue;
    const auto now = brain.state<TaskListState>().clock->wall_ms();
    (*o)["steps"] = std::move(steps);
    (*o)["description"] = description;
    (*o)["updatedAt"] = now < 0 ? 0 : now;
    write_list(brain, kWorkflowsKey, workflows);
    return "Updated workflow (" + json_value_to_text(member(w, "id")) + ") \"" + name + "\"" + count;
  }
  const auto t = free_millisecond(brain, workflows, 'w');
  const auto id = "w" + common::format_base36(t);
  workflows.push_back(bj::object{{"id", id},
                                 {"name", name},
                                 {"description", description},
                                 {"steps", std::move(steps)},
                                 {"createdAt", t},
                                 {"updatedAt", t}});
  write_list(brain, kWorkflowsKey, workflows);
  return "Saved workflow (" + id + ") \"" + name + "\"" + count;
}

std::string run_workflow_from_tool(brain::Brain& brain, const bj::value& args) {
  const auto id = truthy_text(args, "id");
  const auto name = truthy_text(args, "name");
  const auto workflows = read_workflow_list(brain);
  if (const auto at = find_workflow(workflows, id, name)) return workflow_run_instructions(workflows[*at]);
  std::string which;
  if (id)
    which = " for \"" + *id + "\"";
  else if (name)
    which = " for \"" + *name + "\"";
  return "No workflow found" + which + ". Call get_workflows to see what's saved.";
}

std::string delete_workflow_from_tool(brain::Brain& brain, const bj::value& args) {
  const auto id = truthy_text(args, "id");
  const auto name = truthy_text(args, "name");
  auto lock = lock_key(brain, kWorkflowsKey);
  auto workflows = read_workflow_list(brain);
  const auto at = find_workflow(workflows, id, name);
  if (!at) return "No matching workflow to delete.";
  const auto found = workflows[*at];
  if (const auto* found_id = found.as_object().if_contains("id")) {
    bj::array kept;
    for (auto& w : workflows) {
      const auto* other = w.is_object() ? w.get_object().if_contains("id") : nullptr;
      if (!other || !json::deep_equal(*other, *found_id)) kept.push_back(std::move(w));
    }
    workflows = std::move(kept);
  } else {
    // Without an id only the element found goes.
    workflows.erase(workflows.begin() + static_cast<std::ptrdiff_t>(*at));
  }
  write_list(brain, kWorkflowsKey, workflows);
  return "Deleted workflow \"" + json_value_to_text(member(found, "name")) + "\".";
}

// ---- plan

std::string update_plan_from_tool(brain::Brain& brain, const bj::value& steps) {
  std::vector<PlanStep> plan;
  if (const auto* given = steps.if_array()) {
    for (const auto& s : *given)
      if (auto step = normalize_plan_step(s)) plan.push_back(std::move(*step));
  }
  bj::array written;
  for (const auto& s : plan) written.push_back(write_record(s));

  if (const auto conversation = agent::current_run_conversation_id(brain)) {
    const auto key = std::string(kPlanKeyPrefix) + *conversation;
    auto lock = lock_key(brain, key);
    store::write_local_store_value(brain.store(), key, written);
  }
  chat::post_ui_message(brain, bj::object{{"type", "plan"}, {"steps", written}});

  std::size_t done = 0;
  std::string unevidenced;
  for (const auto& s : plan) {
    if (!is_done_step(s)) continue;
    ++done;
    if (s.evidence) continue;
    if (!unevidenced.empty()) unevidenced += ", ";
    unevidenced += "\"" + s.text + "\"";
  }
  std::string out = "Plan updated (" + std::to_string(done) + "/" + std::to_string(plan.size()) + " steps done).";
  if (!unevidenced.empty())
    out += " Ticked without evidence: " + unevidenced +
           ". Look at each one's result and give the step its evidence, what you saw, the next time you update the "
           "plan.";
  return out;
}

}  // namespace cvn::tools
