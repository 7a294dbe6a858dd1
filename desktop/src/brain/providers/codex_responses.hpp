#pragma once
// The ChatGPT-signed-in route: one model call to the Codex Responses endpoint
// with the tokens of the ChatGPT sign-in, always read as an event stream, and
// the rule by which the sign-in's model list becomes model choices.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/chatgpt_auth.hpp"
#include "brain/providers/messages.hpp"
#include "brain/providers/openai_request.hpp"

namespace cvn::providers {

inline constexpr std::string_view kCodexLabel = "ChatGPT (Codex)";
inline constexpr std::string_view kCodexDefaultModel = "gpt-5.1-codex";

// What the Codex client needs beyond the call and its env.
struct CodexCallSettings {
  ChatgptAuthSettings auth;
  // The chat router's folding of attached files into a user message.
  FoldAttachedFiles fold_files;
};

// One function call announced by the stream.
struct CodexCallEntry {
  std::string key;  // the output item's id, else its output index as text
  std::string call_id;
  std::string name;
  std::string arguments;  // JSON text as streamed so far
  bool done = false;      // its output_item.done arrived
};

struct CodexStreamState {
  std::string text;
  std::vector<CodexCallEntry> calls;  // in order of creation
  std::optional<boost::json::value> usage;
  bool ended = false;  // response.completed or response.incomplete arrived
};

// First entry whose key equals `key` byte for byte; null when none.
CodexCallEntry* find_codex_call_entry(CodexStreamState& state, std::string_view key);

// "low", "high" and "minimal" as they are; anything else "medium".
std::string reasoning_effort_level(std::string_view effort);

HeaderList build_codex_headers(std::string_view access_token, std::string_view account_id,
                               std::string_view cache_key);
boost::json::object build_codex_body(const ProviderConfig& config, const boost::json::array& conversation,
                                     const boost::json::array& tool_defs, std::string_view system_prompt,
                                     const FoldAttachedFiles& fold = {});
boost::json::object codex_input_image(const boost::json::value& image);
boost::json::object codex_tool_declaration(const boost::json::value& tool);

// Applies one event; a failure text ends the stream.
std::optional<std::string> handle_codex_event(const boost::json::value& event, CodexStreamState& state,
                                              const TextCallback& on_text, const TextCallback& on_thinking);
ModelReply finish_codex_reply(CodexStreamState state);
// {"id", "name", "args"}.
boost::json::object codex_tool_call_json(const ToolCall& call);

// {"id": slug, "label": display name} of a model-list element, or none when
// it is not to be listed.
std::optional<boost::json::object> read_codex_model_entry(const boost::json::value& element);

// Streams the answer; the non-streaming call passes callbacks that ignore
// their pieces. The inputs are read while the call runs: keep them alive
// until it ends.
boost::asio::awaitable<Outcome<ModelReply>> codex_call(const ModelCallEnv& env, const ProviderConfig& config,
                                                const boost::json::array& conversation,
                                                const boost::json::array& tool_defs, const std::string& system_prompt,
                                                TextCallback on_text, TextCallback on_thinking,
                                                const CodexCallSettings& settings);

// The row of the provider attempt's client table (the same call streaming or not):
//   register_provider_client(ClientKind::codex, codex_client_row(settings));
ProviderClientRow codex_client_row(CodexCallSettings settings);

}  // namespace cvn::providers
