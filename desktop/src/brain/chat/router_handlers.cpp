#include "brain/chat/router_handlers.hpp"

#include <string>

#include "brain/brain.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/chat/router_hooks.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "store/json_store.hpp"
#include "store/storage_commands.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

std::string string_field(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? json_value_as_string(*v) : std::string();
}

// Strings as they are, every other value as its JSON text.
std::string value_text(const bj::value& v) {
  if (v.is_string()) return std::string(v.get_string());
  return json::dump(v);
}

}  // namespace

std::string focus_field_text(const bj::object& message, std::string_view field) {
  std::string text = string_field(message, field);
  for (auto& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  text = std::string(common::trim_unicode(text, common::InvalidBytes::keep));
  const std::string head = common::take_chars(text, 160);
  if (head.size() < text.size()) return head + "…";
  return text;
}

void set_tamsel_focus(brain::Brain& brain, const bj::object& message) {
  std::optional<TamselFocus> next;
  const auto* open = message.if_contains("open");
  if (open && open->is_bool() && open->get_bool()) {
    const auto* paused = message.if_contains("paused");
    next = TamselFocus{focus_field_text(message, "company"), paused && paused->is_bool() && paused->get_bool(),
                       focus_field_text(message, "task"),    focus_field_text(message, "title"),
                       focus_field_text(message, "status"),  focus_field_text(message, "assignee")};
  }
  auto& slot = brain.state<TamselFocusSlot>();
  std::lock_guard lock(slot.mutex);
  slot.focus = std::move(next);
}

void clear_tamsel_focus(brain::Brain& brain) {
  auto& slot = brain.state<TamselFocusSlot>();
  std::lock_guard lock(slot.mutex);
  slot.focus.reset();
}

std::optional<TamselFocus> read_tamsel_focus(brain::Brain& brain) {
  auto& slot = brain.state<TamselFocusSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.focus;
}

std::optional<bj::object> mcp_tool_entry(const bj::object& descriptor, const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string server = string_field(descriptor, "serverName");
  if (const auto* s = descriptor.if_contains("serverName"); !s || !s->is_string()) server = string_field(descriptor, "serverId");
  bj::value schema = bj::object{{"type", "object"}, {"properties", bj::object()}};
  if (const auto* s = descriptor.if_contains("inputSchema"); s && s->is_object()) schema = *s;
  return bj::object{{"name", *name},
                    {"server", server},
                    {"tool", string_field(descriptor, "name")},
                    {"description", string_field(descriptor, "description")},
                    {"schema", std::move(schema)}};
}

void send_mcp_tools(brain::Brain& brain) {
  auto hooks = router_hooks(brain);
  bj::array list;
  for (const auto& d : hooks->mcp_tool_descriptors(brain))
    if (auto entry = mcp_tool_entry(d.descriptor, d.agent_name)) list.emplace_back(std::move(*entry));
  post_ui_message(brain, bj::object{{"type", "mcp_tools"}, {"list", std::move(list)}});
}

std::optional<bj::value> take_item_with_id(const bj::array& items, const bj::object& message) {
  const auto* id = message.if_contains("id");
  if (!id) return std::nullopt;
  for (const auto& item : items) {
    const auto* o = item.if_object();
    if (!o) continue;
    const auto* item_id = o->if_contains("id");
    if (item_id && json::deep_equal(*item_id, *id)) return item;
  }
  return std::nullopt;
}

std::string saved_workflow_request(const bj::value& workflow) {
  static const bj::object empty;
  const auto& w = workflow.is_object() ? workflow.get_object() : empty;
  std::string steps;
  if (const auto* s = w.if_contains("steps"); s && s->is_array()) {
    std::size_t n = 0;
    for (const auto& step : s->get_array()) {
      if (n) steps += "\n";
      steps += std::to_string(++n) + ". " + value_text(step);
    }
  }
  std::string description;
  if (const auto* d = w.if_contains("description"); d && json_value_is_truthy(*d))
    description = " (" + value_text(*d) + ")";
  const auto* name = w.if_contains("name");
  return "Run the saved workflow \"" + (name ? value_text(*name) : std::string()) + "\"" + description +
         ". Carry out these steps in order, verifying each worked before moving to the next and adapting if the page "
         "differs from what a step assumes:\n" +
         steps;
}

void hand_back_errand_run(brain::Brain& brain, const std::string& run_id) {
  auto hooks = router_hooks(brain);
  auto errand = hooks->errand_id_of_run(brain, run_id);
  if (!errand) return;
  hooks->end_errand_takeover(brain, *errand, common::now_unix_millis());
  hooks->emit_orrin_changed(brain, "errand", *errand);
}

boost::asio::awaitable<void> remember_page_notice_task(std::shared_ptr<brain::Brain> brain) {
  auto hooks = router_hooks(*brain);
  auto op = hooks->remember_page(brain);
  auto answer = co_await std::move(op);
  if (answer) post_ui_message(*brain, bj::object{{"type", "info"}, {"level", "notice"}, {"text", *answer}});
}

void remove_session_key(brain::Brain& brain, std::string_view key) {
  const std::string keys[] = {std::string(key)};
  store::emit_storage_changed(brain.store(), "session", brain.store().remove_storage_keys("session", keys));
}

void write_local_store_value_quietly(brain::Brain& brain, std::string_view key, const bj::value& value) {
  bj::object items;
  items[key] = value;
  brain.store().set_storage_items("local", items);
}

}  // namespace cvn::chat
