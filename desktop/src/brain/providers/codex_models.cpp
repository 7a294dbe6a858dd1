#include "brain/providers/codex_models.hpp"

#include <memory>

#include "brain/brain.hpp"
#include "brain/providers/codex_responses.hpp"
#include "brain/providers/error_text.hpp"
#include "brain/providers/provider_attempt.hpp"
#include "brain/providers/provider_response.hpp"
#include "brain/providers/request_builders.hpp"
#include "brain/providers/send.hpp"
#include "common/json.hpp"
#include "net/http_client.hpp"
#include "ui/command_table.hpp"

namespace cvn::providers {

namespace asio = boost::asio;
namespace bj = boost::json;

asio::awaitable<Result<bj::array>> fetch_codex_models(const ModelCallEnv& env, CodexModelsSettings settings) {
  auto access = co_await get_chatgpt_access(env, settings.auth);
  if (!access) co_return fail(std::move(access).error());

  HeaderList headers;
  headers.emplace_back("authorization", "Bearer " + access->access_token);
  headers.emplace_back("openai-beta", "responses=experimental");
  headers.emplace_back("originator", "codex_cli_rs");
  headers.emplace_back("accept", "application/json");
  if (!access->account_id.empty()) headers.emplace_back("chatgpt-account-id", access->account_id);
  const std::string url = env.endpoints.chatgpt + std::string(kCodexModelsPath);
  RequestBuilder make = [&url, &headers] {
    net::Request r("GET", url);
    for (const auto& [name, value] : headers) r.headers.add(name, value);
    return r;
  };

  const rt::CancelToken stop;
  const auto limit_ms = static_cast<std::uint64_t>(settings.limit.count());
  auto send = send_provider_request(*env.http, std::move(make), std::string(kCodexLabel), std::string(), limit_ms,
                                    env.post_ui, stop, kHostedMaxRetries, false, env.send);
  auto reply = co_await std::move(send);
  if (!reply) co_return fail(reply.is_cancelled() ? std::string(net::kRequestCancelled) : reply.failure());

  if (reply->status() < 200 || reply->status() > 299) {
    auto text = provider_error_text(*reply, stop, settings.limit);
    co_return fail(co_await std::move(text));
  }
  auto read = read_body_within(*reply, settings.limit, stop);
  auto body = co_await std::move(read);
  if (!body) co_return fail(std::move(body).error());
  auto parsed = json::parse(*body);
  if (!parsed) co_return fail(std::string(kCodexModelsUnreadable) + parsed.error());

  bj::array out;
  const auto* o = parsed->if_object();
  const auto* models = o ? o->if_contains("models") : nullptr;
  if (models && models->is_array()) {
    for (const auto& element : models->get_array())
      if (auto entry = read_codex_model_entry(element)) out.emplace_back(std::move(*entry));
  }
  co_return out;
}

namespace {

asio::awaitable<Result<bj::array>> codex_models_for_page(const ui::CommandContext& cx, CodexModelsSettings settings) {
  auto brain = brain::require_brain(cx.host().states());
  if (!brain) co_return fail(std::move(brain).error());
  // Rate-limit notices of this request have no chat to go to.
  const ModelCallEnv env = ModelCallEnv::for_brain(std::move(*brain), PostUiMessage());
  auto fetch = fetch_codex_models(env, std::move(settings));
  co_return co_await std::move(fetch);
}

}  // namespace

void register_codex_models_commands(ui::CommandTable& table, CodexModelsSettings settings) {
  auto shared = std::make_shared<const CodexModelsSettings>(std::move(settings));
  table.add<"codex_models">([shared](const ui::CommandContext& cx) { return codex_models_for_page(cx, *shared); });
}

}  // namespace cvn::providers
