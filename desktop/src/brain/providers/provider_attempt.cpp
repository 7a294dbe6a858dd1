#include "brain/providers/provider_attempt.hpp"

#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/providers/provider_ids.hpp"
#include "rt/time.hpp"

namespace cvn::providers {

ModelCallEnv ModelCallEnv::for_brain(std::shared_ptr<brain::Brain> brain, PostUiMessage post_ui) {
  ModelCallEnv env;
  if (brain) {
    env.store = &brain->store();
    env.http = &brain->http();
  }
  env.brain = std::move(brain);
  env.post_ui = std::move(post_ui);
  return env;
}

CooldownTable& ModelCallEnv::cooldown_table() const { return cooldowns ? *cooldowns : process_cooldown_table(); }

const ProviderClientTable& ModelCallEnv::client_table() const { return clients ? *clients : process_client_table(); }

MonoInstant ModelCallEnv::mono_now() const { return (clock ? *clock : rt::system_clock()).mono_now(); }

void ModelCallEnv::post(boost::json::object message) const {
  if (post_ui) post_ui(std::move(message));
}

void do_nothing_callback(std::string_view) {}

void ProviderClientTable::set(ClientKind kind, ProviderClientRow row) {
  std::lock_guard lock(mu_);
  rows_[static_cast<std::size_t>(kind)] = std::move(row);
}

ProviderClientRow ProviderClientTable::get(ClientKind kind) const {
  std::lock_guard lock(mu_);
  return rows_[static_cast<std::size_t>(kind)];
}

ProviderClientTable& process_client_table() {
  static ProviderClientTable table;
  return table;
}

void register_provider_client(ClientKind kind, ProviderClientRow row) { process_client_table().set(kind, std::move(row)); }

ClientKind client_kind_for(const ModelTarget& target, const ProviderConfig* config) {
  const auto& p = target.provider;
  if (p == "cliagent") return ClientKind::coding_assistant;
  if (p == "openai" && config && config->openai_auth == "chatgpt") return ClientKind::codex;
  if (p == "openai" || p == "custom" || p == "cloud" || p == "local") return ClientKind::openai_compatible;
  if (p == "gemini") return ClientKind::gemini;
  return ClientKind::anthropic;
}

boost::asio::awaitable<Outcome<ModelReply>> try_model_target(const ModelCallEnv& env, const ModelTarget& target,
                                                      const boost::json::value& candidate_settings,
                                                      const boost::json::array& conversation,
                                                      const boost::json::array& tool_defs,
                                                      const std::string& system_prompt,
                                                      const std::string& memory_context, rt::CancelToken stop,
                                                      bool mixed_gemini_models, bool has_next, TextCallback on_text,
                                                      TextCallback on_thinking) {
  const bool streams = static_cast<bool>(on_text);
  std::optional<ProviderConfig> config;
  if (target.provider != "cliagent") {
    config.emplace(build_provider_config(candidate_settings, target.provider, target.model, stop, env.endpoints));
    config->has_next_model = has_next;
  }
  const ClientKind kind = client_kind_for(target, config ? &*config : nullptr);
  const ProviderClientRow row = env.client_table().get(kind);
  const ClientFunction& client = streams ? row.stream : row.complete;
  if (!client) {
    // Only a build that left a client out gets here; the chain moves on.
    co_return fail(fmt::format("{} has no client in this build.", provider_display_label(target.provider)));
  }

  ClientCall call;
  call.env = &env;
  call.target = &target;
  call.settings = &candidate_settings;
  call.config = config ? &*config : nullptr;
  call.conversation = &conversation;
  if (kind == ClientKind::coding_assistant) {
    call.memory_context = &memory_context;
  } else {
    call.tool_defs = &tool_defs;
    call.system_prompt = &system_prompt;
  }
  call.stop = std::move(stop);
  const TextCallback thinking = on_thinking ? std::move(on_thinking) : TextCallback(do_nothing_callback);
  switch (kind) {
    case ClientKind::coding_assistant:
    case ClientKind::codex:
      // These clients read every answer as a stream, so they always get two callbacks.
      call.on_text = streams ? std::move(on_text) : TextCallback(do_nothing_callback);
      call.on_thinking = streams ? thinking : TextCallback(do_nothing_callback);
      break;
    case ClientKind::openai_compatible:
      if (streams) call.on_text = std::move(on_text);
      break;
    case ClientKind::gemini:
      call.mixed_gemini_models = mixed_gemini_models;
      if (streams) {
        call.on_text = std::move(on_text);
        call.on_thinking = thinking;
      }
      break;
    case ClientKind::anthropic:
      if (streams) {
        call.on_text = std::move(on_text);
        call.on_thinking = thinking;
      }
      break;
  }
  co_return co_await client(call);
}

}  // namespace cvn::providers
