#include "brain/chat/page_state.hpp"

#include <array>
#include <utility>

#include "brain/hook_slot.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain.hpp"
#include "brain/chat/folder_upkeep.hpp"
#include "brain/chat/history_export.hpp"
#include "brain/chat/message_images.hpp"
#include "brain/chat/notices.hpp"
#include "brain/chat/router_handlers.hpp"
#include "brain/chat/router_hooks.hpp"
#include "brain/chat/sidepanel_port.hpp"
#include "brain/settings/agent_registry.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/ids.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "store/json_store.hpp"
#include "store/shortcuts.hpp"
#include "store/typed_update.hpp"

namespace cvn::chat {

namespace bj = boost::json;

namespace {

std::string text_of(const bj::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

void post_message(const PostToPage& post, bj::object message) {
  if (post) post(std::move(message));
}

void post_longtask_state(brain::Brain& brain, const std::string& conv, const PostToPage& post) {
  const auto hooks = page_state_hooks(brain);
  if (!post) return;
  if (auto message = hooks->longtask_state_message(brain, conv)) post(std::move(*message));
}

std::string resolve_agent_id(brain::Brain& brain, std::string_view name) {
  return page_state_hooks(brain)->resolve_agent_id(brain, name);
}

}  // namespace

std::string registry_agent_id(brain::Brain& brain, std::string_view name) {
  const auto read = [&](std::string_view key) { return store::read_local_store_value(brain.store(), key); };
  const auto registry = brain::build_agent_registry(read("config"), read("agents"), read("cloudAgents"));
  const auto key =
      common::lower_unicode(common::trim_unicode(name, common::InvalidBytes::keep), common::InvalidBytes::keep);
  const auto* def = brain::find_agent_profile(registry, key);
  if (def && def->mode != "subagent" && !def->hidden) return def->key;
  return "build";
}

PageStateHooks initial_hooks(std::type_identity<PageStateHooks>) { return module_page_state_hooks(); }

std::shared_ptr<const PageStateHooks> page_state_hooks(brain::Brain& brain) {
  return brain::read_hook_slot<PageStateHooks>(brain);
}

void set_page_state_hooks(brain::Brain& brain, PageStateHooks hooks) {
  brain::replace_hook_slot(brain, std::move(hooks));
}

void note_incoming_call(brain::Brain& brain, bj::value ring) {
  auto& slot = brain.state<IncomingCallSlot>();
  std::lock_guard lock(slot.mutex);
  slot.ring = std::move(ring);
  slot.at = slot.now();
}

void send_chat_list(brain::Brain& brain, const PostToPage& post) {
  bj::array list = store::read_conversations(brain.store());
  const bj::value active = store::read_local_store_value(brain.store(), "activeConversationId");
  bj::value active_id = nullptr;
  if (active.is_string() && !active.get_string().empty()) {
    active_id = active;
  } else if (!list.empty() && list.front().is_object()) {
    if (const auto* id = list.front().get_object().if_contains("id")) active_id = *id;
  }
  bj::object message;
  message["type"] = "chats";
  message["list"] = std::move(list);
  message["activeId"] = std::move(active_id);
  post_message(post, std::move(message));
}

void send_history(brain::Brain& brain, const PostToPage& post) {
  start_shots_sweep(brain);
  const std::string id = ensure_active_conversation(brain.store());
  bj::object history;
  history["type"] = "history";
  history["messages"] = messages_for_page(id, read_conversation_messages(brain.store(), id));
  history["running"] = agent::conversation_has_run(brain, id);
  post_message(post, std::move(history));

  bj::value plan = store::read_local_store_value(brain.store(), conversation_plan_key(id));
  if (plan.is_array() && !plan.get_array().empty()) {
    bj::object message;
    message["type"] = "plan";
    message["steps"] = std::move(plan);
    message["conv"] = id;
    post_message(post, std::move(message));
  }
}

void send_agent_list(brain::Brain& brain, const PostToPage& post) {
  const auto hooks = page_state_hooks(brain);
  auto fields = hooks->agent_list(brain);
  if (fields.empty()) return;
  bj::object message;
  message["type"] = "agents";
  for (auto& kv : fields) message[kv.key()] = std::move(kv.value());
  post_message(post, std::move(message));
}

void start_new_chat(brain::Brain& brain, const PostToPage& post) {
  create_new_chat(brain.store());
  send_chat_list(brain, post);
  send_history(brain, post);
  send_agent_list(brain, post);
}

void switch_chat(brain::Brain& brain, std::string_view id, const PostToPage& post) {
  if (find_conversation(store::read_conversations(brain.store()), id))
    store::write_local_store_value(brain.store(), "activeConversationId", bj::string(id));
  send_chat_list(brain, post);
  send_history(brain, post);
  send_agent_list(brain, post);
  post_longtask_state(brain, std::string(id), post);
}

void delete_chat(brain::Brain& brain, std::string_view id, const PostToPage& post) {
  store::JsonStore& store = brain.store();
  if (!find_conversation(store::read_conversations(store), id)) {
    send_chat_list(brain, post);
    return;
  }
  if (agent::conversation_has_run(brain, id)) agent::stop_agent_runs(brain, agent::RunSelector::of_conversation(std::string(id)));

  const std::array<std::string, 2> keys = {"conversations", "activeConversationId"};
  bool was_active = false;
  auto changes = store::update_local_keys(store, keys, [&](bj::object& doc) {
    bj::value& list_value = doc["conversations"];
    if (!list_value.is_array()) return;
    bj::array& list = list_value.get_array();
    const auto index = conversation_index(list, id);
    if (!index) return;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
    const bj::value& active = doc["activeConversationId"];
    was_active = active.is_string() && active.get_string() == id;
    if (!was_active) return;
    if (list.empty()) list.emplace_back(new_conversation(kNewChatTitle));
    const auto* first = list.front().if_object();
    const auto* first_id = first ? first->if_contains("id") : nullptr;
    doc["activeConversationId"] = first_id ? *first_id : bj::value(nullptr);
  });
  announce_local_changes(store, std::move(changes));

  const std::array<std::string, 2> gone = {conversation_messages_key(id), conversation_plan_key(id)};
  store::remove_local_store_keys(store, gone);
  // Its pictures belong to no conversation any more.
  if (auto folder = conversation_folder(brain.data_folder(), id)) delete_folders_in_background(brain, {*folder});

  send_chat_list(brain, post);
  if (was_active) {
    send_history(brain, post);
    send_agent_list(brain, post);
  }
}

void rename_chat(brain::Brain& brain, std::string_view id, std::string_view title, const PostToPage& post) {
  const std::string new_title = common::collapse_whitespace(title, kChatTitleChars);
  if (!new_title.empty()) {
    auto changes = store::update_local_key(brain.store(), "conversations", store::RecordArray{}, [&](bj::array& list) {
      if (auto* record = find_conversation(list, id)) {
        (*record)["title"] = new_title;
        (*record)["updatedAt"] = static_cast<std::int64_t>(common::now_unix_millis());
      }
    });
    announce_local_changes(brain.store(), std::move(changes));
  }
  send_chat_list(brain, post);
}

void set_agent(brain::Brain& brain, std::string_view name, const PostToPage& post) {
  const std::string agent_id = resolve_agent_id(brain, name);
  store::write_local_store_value(brain.store(), "activeAgent", bj::string(agent_id));
  const std::string conv = ensure_active_conversation(brain.store());
  set_conversation_agent(brain.store(), conv, agent_id);
  send_agent_list(brain, post);
}

boost::asio::awaitable<void> init_page(std::shared_ptr<brain::Brain> brain_ptr, PostToPage post) {
  brain::Brain& brain = *brain_ptr;
  store::JsonStore& store = brain.store();
  const auto hooks = page_state_hooks(brain);

  const bj::value active = store::read_local_store_value(store, "activeConversationId");
  const std::string active_id = active.is_string() ? std::string(active.get_string()) : std::string();
  bj::object hello;
  hello["type"] = "hello";
  hello["running"] = agent::conversation_has_run(brain, active_id);
  post_message(post, std::move(hello));

  {
    bj::array runs = hooks->list_graph_runs(brain);
    if (!runs.empty()) {
      bj::object message;
      message["type"] = "wf_runs";
      message["runs"] = std::move(runs);
      post_message(post, std::move(message));
    }
  }
  hooks->send_chat_status(brain);
  hooks->send_call_status(brain);

  send_chat_list(brain, post);
  send_history(brain, post);
  send_agent_list(brain, post);
  send_mcp_tools(brain);

  const bj::object settings = brain::read_settings_document(store);
  const auto* ux_asks = settings.if_contains("uxAsks");
  if (ux_asks && json_value_is_truthy(*ux_asks)) {
    replay_pending_cards(brain, std::nullopt);
  } else if (post) {
    for (auto& card : pending_cards_outside_orrin(brain)) post(std::move(card));
  }

  hooks->emit_screen_share_state(brain);

  {
    auto& slot = brain.state<IncomingCallSlot>();
    std::optional<bj::value> ring;
    {
      std::lock_guard lock(slot.mutex);
      if (slot.ring) {
        if (slot.now() - slot.at <= kIncomingCallShown) {
          ring = *slot.ring;
        } else {
          slot.ring.reset();
        }
      }
    }
    if (ring && post) post(std::move(*ring));
  }

  if (!agent::any_agent_runs(brain)) {
    const bj::object session = store.read_storage_area("session", bj::value("pendingPrompt"));
    const auto* pending = session.if_contains("pendingPrompt");
    if (pending && json_value_is_truthy(*pending)) {
      std::string text = pending->is_string() ? std::string(pending->get_string()) : std::string();
      remove_session_key(brain, "pendingPrompt");
      auto request = agent::new_run_request(agent::RunOrigin::panel, "");
      request.pending_prompt = true;
      agent::spawn_agent_run(brain_ptr, std::move(text), bj::array(), std::move(request));
    }
  }

  if (!active_id.empty()) post_longtask_state(brain, active_id, post);

  auto router = router_hooks(brain);
  {
    bj::object request;
    request["type"] = "cognitive_state";
    auto op = router->handle_cognitive_request(brain_ptr, std::move(request));
    co_await std::move(op);
  }
  if (auto teach = hooks->teach_state_message(brain); !teach.is_null() && post) post(std::move(teach));
  hooks->send_tamsel_state(brain);
}

void register_page_state_handlers(RouterHooks& hooks) {
  const auto handler = [](auto body) -> RouterHandler {
    return [body](BrainPtr brain, bj::object message) -> boost::asio::awaitable<void> {
      body(*brain, message, post_ui_message_closure(brain));
      co_return;
    };
  };
  hooks.handlers["init"] = [](BrainPtr brain, bj::object) {
    auto post = post_ui_message_closure(brain);
    return init_page(std::move(brain), std::move(post));
  };
  hooks.handlers["new_chat"] = handler([](brain::Brain& b, const bj::object&, const PostToPage& post) {
    start_new_chat(b, post);
  });
  hooks.handlers["switch_chat"] = handler([](brain::Brain& b, const bj::object& m, const PostToPage& post) {
    switch_chat(b, text_of(m, "id"), post);
  });
  hooks.handlers["delete_chat"] = handler([](brain::Brain& b, const bj::object& m, const PostToPage& post) {
    delete_chat(b, text_of(m, "id"), post);
  });
  hooks.handlers["rename_chat"] = handler([](brain::Brain& b, const bj::object& m, const PostToPage& post) {
    rename_chat(b, text_of(m, "id"), text_of(m, "title"), post);
  });
  hooks.handlers["set_agent"] = handler([](brain::Brain& b, const bj::object& m, const PostToPage& post) {
    set_agent(b, text_of(m, "name"), post);
  });
  hooks.ensure_active_conversation = [](brain::Brain& brain) { return ensure_active_conversation(brain.store()); };
  hooks.serve_tool_image = [](BrainPtr brain, bj::object message) {
    return serve_tool_image(std::move(brain), std::move(message));
  };
}

}  // namespace cvn::chat
