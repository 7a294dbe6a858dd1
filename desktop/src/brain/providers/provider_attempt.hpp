#pragma once
// One attempt to get an answer from one model target: the table of clients
// that serve the providers, which client serves a target, whether it streams
// and which callbacks it gets. The attempt decides nothing about failures;
// the client's result goes back unchanged.
//
// A client plugs in by registering its row once at start-up, before the
// first model call:
//
//   register_provider_client(ClientKind::gemini, {.stream = gemini_stream, .complete = gemini_complete});
//
// Both functions take a `const ClientCall&` and give a Outcome<ModelReply>. The
// table, not the client, decides which callbacks and flags a call carries.
#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/cli_agent_descriptors.hpp"
#include "brain/providers/cooldown.hpp"
#include "brain/providers/messages.hpp"
#include "brain/providers/model_target.hpp"
#include "brain/providers/provider_config.hpp"
#include "brain/providers/send.hpp"
#include "common/outcome.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::store {
class JsonStore;
}
namespace cvn::rt {
class Clock;
}

namespace cvn::providers {

struct ProviderClientTable;

// What a model call reaches outside its own arguments. `for_brain` fills it
// for the program; tests point the pieces at loopback servers and their own
// tables.
struct ModelCallEnv {
  std::shared_ptr<brain::Brain> brain;  // null in tests that need none
  store::JsonStore* store = nullptr;    // stored sign-ins; null: nobody is signed in
  net::HttpClient* http = nullptr;      // the shared HTTP client
  // The chat router's post_ui_message: stamps the current run and posts to
  // the pages. Empty: messages are dropped.
  PostUiMessage post_ui;
  ProviderEndpoints endpoints;
  ProgramSearch programs = ProgramSearch::from_environment();
  SendSettings send;                             // rate-limit tables, clock, wait scale
  CooldownTable* cooldowns = nullptr;            // null: the process's table
  const ProviderClientTable* clients = nullptr;  // null: the process's table
  const rt::Clock* clock = nullptr;              // for cool-down instants; null: the real clocks

  static ModelCallEnv for_brain(std::shared_ptr<brain::Brain> brain, PostUiMessage post_ui);

  CooldownTable& cooldown_table() const;
  const ProviderClientTable& client_table() const;
  MonoInstant mono_now() const;
  void post(boost::json::object message) const;
};

// Receives one text piece; called in the order the pieces arrive.
using TextCallback = std::function<void(std::string_view piece)>;
// Ignores its piece: handed where a client needs callbacks but nobody listens.
void do_nothing_callback(std::string_view piece);

// The arguments of one client call. The pointers outlive the call; those a
// client does not get are null.
struct ClientCall {
  const ModelCallEnv* env = nullptr;
  const ModelTarget* target = nullptr;
  // The candidate's settings (the coding-assistant provider reads them; no
  // ProviderConfig is built for it).
  const boost::json::value* settings = nullptr;
  // Null for the coding-assistant provider.
  const ProviderConfig* config = nullptr;
  const boost::json::array* conversation = nullptr;
  const boost::json::array* tool_defs = nullptr;  // null for the coding-assistant provider
  const std::string* system_prompt = nullptr;     // null for the coding-assistant provider
  const std::string* memory_context = nullptr;    // set only for the coding-assistant provider
  rt::CancelToken stop;
  // Empty where the table gives the client no such callback.
  TextCallback on_text;
  TextCallback on_thinking;
  bool mixed_gemini_models = false;  // only for Gemini
};

using ClientFunction = std::function<boost::asio::awaitable<Outcome<ModelReply>>(const ClientCall&)>;

struct ProviderClientRow {
  ClientFunction stream;    // called when the attempt streams
  ClientFunction complete;  // called when it does not
};

enum class ClientKind : std::uint8_t { coding_assistant, codex, openai_compatible, gemini, anthropic };
inline constexpr std::size_t kClientKinds = 5;

struct ProviderClientTable {
  ProviderClientTable() = default;
  ProviderClientTable(const ProviderClientTable&) = delete;
  ProviderClientTable& operator=(const ProviderClientTable&) = delete;

  // Replaces an earlier row of that kind.
  void set(ClientKind kind, ProviderClientRow row);
  // A copy of the row (empty functions when none is registered).
  ProviderClientRow get(ClientKind kind) const;

 private:
  mutable std::mutex mu_;
  std::array<ProviderClientRow, kClientKinds> rows_;
};

// The table every model call of the process uses unless its env names another.
ProviderClientTable& process_client_table();
void register_provider_client(ClientKind kind, ProviderClientRow row);

// The client that serves the target: "cliagent" the coding-assistant
// provider; "openai" with the ChatGPT sign-in Codex; "openai", "custom",
// "cloud", "local" the OpenAI-compatible client; "gemini" Gemini; any other
// provider Anthropic.
ClientKind client_kind_for(const ModelTarget& target, const ProviderConfig* config);

// One attempt. `on_text` present: the attempt streams.
boost::asio::awaitable<Outcome<ModelReply>> try_model_target(const ModelCallEnv& env, const ModelTarget& target,
                                                      const boost::json::value& candidate_settings,
                                                      const boost::json::array& conversation,
                                                      const boost::json::array& tool_defs,
                                                      const std::string& system_prompt,
                                                      const std::string& memory_context, rt::CancelToken stop,
                                                      bool mixed_gemini_models, bool has_next, TextCallback on_text,
                                                      TextCallback on_thinking);

}  // namespace cvn::providers
