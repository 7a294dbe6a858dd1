#include "brain/retrieval/service.hpp"
#include "brain/providers/embed.hpp"

#include <optional>

#include "brain/brain.hpp"
#include "brain/cloud/cloud_session.hpp"
#include "brain/hook_slot.hpp"
#include "brain/providers/embedding_replies.hpp"
#include "brain/providers/error_text.hpp"
#include "brain/providers/request_builders.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/json.hpp"
#include "common/not_built.hpp"
#include "store/shortcuts.hpp"
#include "common/text.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::providers {

namespace asio = boost::asio;
namespace bj = boost::json;
using brain::EmbeddingSettings;
using Backend = EmbeddingSettings::Backend;
using retrieval::EmbeddingVector;
using retrieval::TaskRole;

namespace {

using Vectors = std::vector<EmbeddingVector>;
using BatchOutcome = Outcome<Vectors>;

BatchOutcome batch_failed(std::string text) { return fail(std::move(text)); }

std::string backend_name(Backend b) { return std::string(cvn::to_string(b)); }

std::string without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

std::string_view gemini_task_type(TaskRole role) {
  switch (role) {
    case TaskRole::retrieval_query: return "RETRIEVAL_QUERY";
    case TaskRole::code_query: return "CODE_RETRIEVAL_QUERY";
    default: return "RETRIEVAL_DOCUMENT";
  }
}

bj::object openai_body(const std::vector<std::string>& texts, const EmbeddingSettings& s, bool with_format) {
  bj::object body;
  body["model"] = s.model;
  bj::array input;
  for (const auto& t : texts) input.emplace_back(t);
  body["input"] = std::move(input);
  if (with_format) {
    body["encoding_format"] = "float";
    if (s.dimensions > 0) body["dimensions"] = s.dimensions;
  }
  return body;
}

// The length of the first entry's `embedding` array; 0 when there is none.
std::uint64_t first_openai_length(const bj::value& answer) {
  const auto* o = answer.if_object();
  const auto* data = o ? o->if_contains("data") : nullptr;
  const auto* list = data ? data->if_array() : nullptr;
  if (!list || list->empty()) return 0;
  const auto* first = list->front().if_object();
  const auto* embedding = first ? first->if_contains("embedding") : nullptr;
  return embedding && embedding->is_array() ? embedding->get_array().size() : 0;
}

// The cloud's vector space object, when it names a verified space.
std::optional<std::string> cloud_identity(const bj::value& answer) {
  const auto* o = answer.if_object();
  const auto* space = o ? o->if_contains("embedding_space") : nullptr;
  const auto* s = space ? space->if_object() : nullptr;
  if (!s) return std::nullopt;
  const auto* verified = s->if_contains("verified");
  if (!verified || !verified->is_bool() || !verified->get_bool()) return std::nullopt;
  for (const char* key : {"provider", "model", "revision"}) {
    const auto* v = s->if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
  }
  return json::dump(*space);
}

asio::awaitable<BatchOutcome> embed_local_batch(const EmbedCall& call, const std::vector<std::string>& texts,
                                                const EmbeddingSettings& settings, TaskRole role) {
  Vectors out;
  for (const auto& text : texts) {
    retrieval::EmbeddingInput input;
    input.parts.push_back(retrieval::InputPart::text(text));
    input.role = role;
    if (!call.links.queue_local_embedding) co_return batch_failed(common::not_built_sentence("The local embedding queue"));
    auto queued = call.links.queue_local_embedding(std::move(input), settings, call.cancel);
    auto v = co_await std::move(queued);
    if (!v) co_return batch_failed(std::move(v).error());
    out.push_back(std::move(*v));
  }
  co_return out;
}

asio::awaitable<BatchOutcome> embed_remote_batch(const EmbedCall& call, const std::vector<std::string>& texts,
                                                 const EmbeddingSettings& settings, TaskRole role) {
  const ModelCallEnv& env = *call.env;
  // Read afresh for every batch: a key changed meanwhile counts from here on.
  const bj::value doc = env.store ? bj::value(brain::read_settings_document(*env.store)) : bj::value(bj::object());
  const std::string name = backend_name(settings.backend);

  std::string url;
  bj::value body;
  switch (settings.backend) {
    case Backend::openai:
      url = env.endpoints.openai + "/v1/embeddings";
      body = openai_body(texts, settings, true);
      break;
    case Backend::custom:
      url = without_trailing_slashes(settings.custom_base_url) + "/embeddings";
      body = openai_body(texts, settings, true);
      break;
    case Backend::gemini:
      url = gemini_model_url(settings.model, "batchEmbedContents", env.endpoints);
      body = bj::object{{"requests", gemini_batch_requests(texts, settings, gemini_task_type(role))}};
      break;
    default:
      url = (env.store ? store::resolve_cloud_base_url(*env.store, env.endpoints.cloud)
                       : without_trailing_slashes(env.endpoints.cloud)) +
            "/v1/embeddings";
      body = openai_body(texts, settings, false);
      break;
  }

  std::string key;
  if (settings.backend == Backend::cloud) {
    if (!call.links.cloud_token) co_return batch_failed(common::not_built_sentence("The cloud link"));
    auto token = co_await call.links.cloud_token();
    if (!token) co_return batch_failed(std::move(token).error());
    key = std::move(*token);
  } else {
    key = read_provider_api_key(doc, name);
  }
  if (settings.backend != Backend::custom && common::trim_unicode(key, common::InvalidBytes::keep).empty())
    co_return batch_failed("Configure the explicit " + name + " embedding provider's credentials.");

  ProviderConfig config;
  config.model = settings.model;
  config.stop_signal = call.cancel;
  RequestBuilder make = build_embedding_request(url, body, settings, key);
  auto reply = co_await send_hosted_call(env, config, std::move(make), name, call.limits);
  if (!reply) co_return reply.end();
  auto answer = co_await read_json_reply(*reply, config, call.limits);
  if (!answer) co_return answer.end();

  std::uint64_t dims = settings.dimensions;
  Result<std::vector<std::vector<double>>> values = fail(std::string());
  std::string identity = name;
  if (settings.backend == Backend::gemini) {
    const auto* o = answer->if_object();
    const auto* list = o ? o->if_contains("embeddings") : nullptr;
    if (!list || !list->is_array()) co_return batch_failed(std::string(kGeminiNoBatch));
    auto read = read_embedding_entries(list->get_array());
    if (!read) co_return batch_failed(std::move(read).error());
    if (dims == 0) dims = read->empty() ? 0 : read->front().size();
    std::vector<std::pair<std::uint64_t, std::vector<double>>> numbered;
    for (std::size_t i = 0; i < read->size(); ++i) numbered.emplace_back(i, std::move((*read)[i]));
    values = validate_provider_batch(std::move(numbered), texts.size(), dims);
  } else {
    if (dims == 0) dims = first_openai_length(*answer);
    values = read_openai_embedding_batch(*answer, texts.size(), dims);
    if (values && settings.backend == Backend::cloud) {
      auto space = cloud_identity(*answer);
      if (!space) co_return batch_failed(std::string(kCloudSpaceUnverified));
      identity = std::move(*space);
    } else if (settings.backend == Backend::custom) {
      identity = without_trailing_slashes(settings.custom_base_url);
    }
  }
  if (!values) co_return batch_failed(std::move(values).error());

  Vectors out;
  for (auto& v : *values) {
    auto made = retrieval::make_embedding_vector(std::move(v), remote_embedding_space(settings, dims, role, identity),
                                                 role);
    if (!made) co_return batch_failed(std::move(made).error());
    out.push_back(std::move(*made));
  }
  co_return out;
}

}  // namespace

TaskRole role_for_task_type(std::string_view task_type) {
  if (task_type == "RETRIEVAL_QUERY") return TaskRole::retrieval_query;
  if (task_type == "CODE_RETRIEVAL_QUERY") return TaskRole::code_query;
  if (task_type == "CODE_RETRIEVAL_DOCUMENT") return TaskRole::code_document;
  return TaskRole::retrieval_document;
}

retrieval::EmbeddingSpace remote_embedding_space(const EmbeddingSettings& settings, std::uint64_t dimensions,
                                                 TaskRole role, std::string_view identity) {
  retrieval::EmbeddingSpace s;
  s.contract_version = 1;
  s.backend = backend_name(settings.backend) + "/" + std::string(identity);
  s.model = settings.model;
  s.model_revision = settings.revision;
  s.artifact_sha256 = "provider-managed";
  s.tokenizer_revision = settings.model + "/" + settings.revision;
  s.preprocessing = settings.backend == Backend::gemini ? "gemini-explicit-task-v1" : "utf8-unprefixed-v1";
  s.pooling_projection = "provider-output-v1";
  s.task_family = retrieval::task_family_for_role(role);
  s.dimensions = dimensions;
  s.normalization = "l2-f64-v1";
  return s;
}

Result<std::vector<std::vector<double>>> validate_provider_batch(
    std::vector<std::pair<std::uint64_t, std::vector<double>>> results, std::size_t batch_size,
    std::uint64_t dimensions) {
  const auto space =
      remote_embedding_space(brain::default_embedding_settings(), dimensions, TaskRole::retrieval_document,
                             "validation-boundary");
  auto vectors = retrieval::assemble_provider_batch(std::move(results), batch_size, space, TaskRole::retrieval_document);
  if (!vectors) return fail(std::move(vectors).error());
  std::vector<std::vector<double>> out;
  out.reserve(vectors->size());
  for (auto& v : *vectors) out.push_back(std::move(v.values));
  return out;
}

Result<std::vector<std::vector<double>>> read_openai_embedding_batch(const bj::value& answer, std::size_t batch_size,
                                                                     std::uint64_t dimensions) {
  const auto* o = answer.if_object();
  const auto* data = o ? o->if_contains("data") : nullptr;
  if (!data || !data->is_array()) return fail(std::string(kMissingBatch));
  auto pairs = read_indexed_embedding_entries(data->get_array());
  if (!pairs) return fail(std::move(pairs).error());
  return validate_provider_batch(std::move(*pairs), batch_size, dimensions);
}

bj::array gemini_batch_requests(const std::vector<std::string>& texts, const EmbeddingSettings& settings,
                                std::string_view task_type) {
  bj::array out;
  for (const auto& text : texts) {
    bj::object request;
    request["model"] = "models/" + settings.model;
    request["content"] = bj::object{{"parts", bj::array{bj::object{{"text", text}}}}};
    request["taskType"] = task_type;
    if (settings.dimensions > 0) request["outputDimensionality"] = settings.dimensions;
    out.push_back(std::move(request));
  }
  return out;
}

asio::awaitable<EmbedOutcome> embed_texts(const EmbedCall& call, std::vector<std::string> texts, std::string task_type) {
  if (!call.env || !call.env->store) co_return fail(std::string(brain::kBrainNotReady));
  auto settings = brain::read_embedding_settings(*call.env->store);
  if (!settings) co_return fail(std::move(settings).error());
  const TaskRole role = role_for_task_type(task_type);
  if (settings->backend == Backend::keyword) co_return fail(std::string(kKeywordSelected));

  EmbeddedBatch result;
  result.settings_model = settings->model;
  for (std::size_t at = 0; at < texts.size(); at += kEmbedBatchSize) {
    const std::size_t end = std::min(texts.size(), at + kEmbedBatchSize);
    const std::vector<std::string> batch(texts.begin() + static_cast<std::ptrdiff_t>(at),
                                         texts.begin() + static_cast<std::ptrdiff_t>(end));
    BatchOutcome vectors;
    if (settings->backend == Backend::local)
      vectors = co_await embed_local_batch(call, batch, *settings, role);
    else
      vectors = co_await embed_remote_batch(call, batch, *settings, role);
    if (!vectors) co_return vectors.end();
    for (auto& v : *vectors) result.vectors.push_back(std::move(v));
  }
  if (result.vectors.size() != texts.size())
    co_return fail(std::string(kEmbedCountMismatch));
  for (const auto& v : result.vectors) result.value_lists.push_back(v.values);
  co_return result;
}

EmbeddingHooks initial_hooks(std::type_identity<EmbeddingHooks>) {
  EmbeddingHooks h;
  h.cloud_token = cloud::get_account_access_token;
  h.queue_local_embedding = [](brain::Brain& b, retrieval::EmbeddingInput input, EmbeddingSettings settings,
                               rt::CancelToken cancel) -> asio::awaitable<Result<retrieval::EmbeddingVector>> {
    auto service = retrieval::retrieval_service(b);
    if (!service) co_return fail(std::string(retrieval::kRuntimeUnavailable));
    auto embed = service->local().embed_local(std::move(input), std::move(settings), std::move(cancel), false);
    co_return co_await std::move(embed);
  };
  return h;
}

asio::awaitable<EmbedOutcome> embed_texts(std::shared_ptr<brain::Brain> brain, std::vector<std::string> texts,
                                          std::string task_type, rt::CancelToken cancel) {
  const auto hooks = brain::read_hook_slot<EmbeddingHooks>(*brain);
  const ModelCallEnv env = ModelCallEnv::for_brain(brain, PostUiMessage());
  EmbedCall call;
  call.env = &env;
  call.cancel = cancel;
  brain::Brain* b = brain.get();
  call.links.queue_local_embedding = [hooks, b](retrieval::EmbeddingInput input, EmbeddingSettings settings,
                                                rt::CancelToken token) {
    return hooks->queue_local_embedding(*b, std::move(input), std::move(settings), std::move(token));
  };
  call.links.cloud_token = [hooks, b] { return hooks->cloud_token(*b); };
  co_return co_await embed_texts(call, std::move(texts), std::move(task_type));
}

}  // namespace cvn::providers
