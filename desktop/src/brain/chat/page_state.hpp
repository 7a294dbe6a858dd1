#pragma once
// What the side panel shows of the conversations: the list, the active
// conversation's history and plan, the agents, and the burst of messages that
// rebuilds a freshly loaded page ("init"). Also the panel's conversation
// messages "new_chat", "switch_chat", "delete_chat", "rename_chat" and
// "set_agent", run inside the router task.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/chat/conversations.hpp"
#include "common/not_built.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

struct RouterHooks;

inline constexpr std::size_t kChatTitleChars = 120;
inline constexpr std::chrono::seconds kIncomingCallShown{45};

// The registry's agent with that key when it may run a conversation, else
// "build": how a name resolves while no agents module is wired.
std::string registry_agent_id(brain::Brain& brain, std::string_view name);

// Steps of modules that the page state calls and that land separately; a
// slot no module fills gives nothing and says once in the log that its
// module is not built.
struct PageStateHooks {
  // running workflow-graph runs
  std::function<boost::json::array(brain::Brain&)> list_graph_runs =
      common::not_built("list_graph_runs", "Workflow graphs");
  std::function<void(brain::Brain&)> send_chat_status =
      common::not_built("send_chat_status", "The cloud chats' live link");
  std::function<void(brain::Brain&)> send_call_status = common::not_built("send_call_status", "Peer calls");
  std::function<void(brain::Brain&)> emit_screen_share_state =
      common::not_built("emit_screen_share_state", "Screen sharing");
  // {"type": "longtask", "phase": "state", ...} of the conversation's long task.
  std::function<std::optional<boost::json::value>(brain::Brain&, const std::string& conv)> longtask_state_message =
      common::not_built("longtask_state_message", "Long tasks");
  // {"type": "wf_teach", ...}; null: nothing to send.
  std::function<boost::json::value(brain::Brain&)> teach_state_message =
      common::not_built("teach_state_message", "Teach mode");
  std::function<void(brain::Brain&)> send_tamsel_state = common::not_built("send_tamsel_state", "The Tamsel workspace");
  // The "agents" message's `list` and `active` (the agent order of the
  // agents module); empty: no message.
  std::function<boost::json::object(brain::Brain&)> agent_list = common::not_built("agent_list", "The agent order");
  // The id of the agent a name selects, "build" when none resolves.
  std::function<std::string(brain::Brain&, std::string_view name)> resolve_agent_id = registry_agent_id;
};

// The modules' page-state steps built into this program (router_wiring.cpp),
// which the brain's hook slot holds until replaced.
PageStateHooks module_page_state_hooks();
PageStateHooks initial_hooks(std::type_identity<PageStateHooks>);

std::shared_ptr<const PageStateHooks> page_state_hooks(brain::Brain& brain);
void set_page_state_hooks(brain::Brain& brain, PageStateHooks hooks);

// The last ring of an incoming call, kept for a page that loads while it rings.
struct IncomingCallSlot {
  std::mutex mutex;
  std::optional<boost::json::value> ring;
  std::chrono::steady_clock::time_point at;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};
void note_incoming_call(brain::Brain& brain, boost::json::value ring);

// {"type": "chats", "list", "activeId"}.
void send_chat_list(brain::Brain& brain, const PostToPage& post);
// {"type": "history", "messages", "running"} of the active conversation
// (made sure of first), then {"type": "plan", "steps", "conv"} when it has a plan.
void send_history(brain::Brain& brain, const PostToPage& post);
// {"type": "agents", "list", "active"}; nothing while no agents module is wired.
void send_agent_list(brain::Brain& brain, const PostToPage& post);

// A fresh "New chat" at the front, active, then the list, history and agents.
void start_new_chat(brain::Brain& brain, const PostToPage& post);

void switch_chat(brain::Brain& brain, std::string_view id, const PostToPage& post);
void delete_chat(brain::Brain& brain, std::string_view id, const PostToPage& post);
void rename_chat(brain::Brain& brain, std::string_view id, std::string_view title, const PostToPage& post);
void set_agent(brain::Brain& brain, std::string_view name, const PostToPage& post);
boost::asio::awaitable<void> init_page(std::shared_ptr<brain::Brain> brain, PostToPage post);

// The router's handlers of these messages, its active-conversation step and
// its picture requests.
void register_page_state_handlers(RouterHooks& hooks);

}  // namespace cvn::chat
