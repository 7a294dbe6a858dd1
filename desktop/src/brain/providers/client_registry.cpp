#include "brain/providers/client_registry.hpp"

#include <mutex>

#include "brain/chat/chat_files.hpp"
#include "brain/cloud/cloud_session.hpp"
#include "brain/providers/anthropic_stream.hpp"
#include "brain/providers/codex_responses.hpp"
#include "brain/providers/gemini_stream.hpp"
#include "brain/providers/openai_stream.hpp"
#include "brain/providers/provider_attempt.hpp"

namespace cvn::providers {

void register_hosted_provider_clients() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Files attached to a chat message reach every provider folded into its text.
    FoldAttachedFiles fold = [](const boost::json::value& message) { return chat::inline_chat_files(message); };

    OpenAiCallSettings openai;
    openai.fold_files = fold;
    openai.cloud_token = [](const ModelCallEnv& env) -> boost::asio::awaitable<Result<std::string>> {
      if (!env.brain) co_return fail(std::string(kCloudSignInNeeded));
      auto getting = cloud::get_account_access_token(*env.brain);
      co_return co_await std::move(getting);
    };
    register_provider_client(ClientKind::openai_compatible, openai_compatible_client_row(std::move(openai)));

    CodexCallSettings codex;
    codex.fold_files = fold;
    register_provider_client(ClientKind::codex, codex_client_row(std::move(codex)));

    GeminiCallSettings gemini;
    gemini.fold_files = fold;
    register_provider_client(ClientKind::gemini, gemini_client_row(std::move(gemini)));

    AnthropicCallSettings anthropic;
    anthropic.fold_files = fold;
    register_provider_client(ClientKind::anthropic, anthropic_client_row(std::move(anthropic)));
  });
}

}  // namespace cvn::providers
