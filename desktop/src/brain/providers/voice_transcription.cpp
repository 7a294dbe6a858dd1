#include "brain/providers/voice_transcription.hpp"

#include "brain/brain.hpp"
#include "brain/providers/openai_stream.hpp"
#include "brain/settings/loose_values.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"
#include "ui/command_table.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::providers {

namespace bj = boost::json;
namespace asio = boost::asio;

namespace {

std::string gemini_model_of(const bj::object& settings, const VoiceTranscriptionSettings& voice) {
  const auto* models = json::read_object(settings, "models");
  if (models) {
    const auto* gemini = models->if_contains("gemini");
    if (gemini && gemini->is_string() &&
        !common::trim_unicode(gemini->get_string(), common::InvalidBytes::replace).empty())
      return std::string(gemini->get_string());
  }
  return voice.default_model;
}

}  // namespace

bj::object build_transcription_body(std::string_view audio, std::string_view mime) {
  bj::object inline_data;
  inline_data["mime_type"] = mime;
  inline_data["data"] = audio;
  bj::object audio_part;
  audio_part["inline_data"] = std::move(inline_data);
  bj::object instruction;
  instruction["text"] = kTranscribeInstruction;
  bj::object content;
  content["role"] = "user";
  content["parts"] = bj::array{std::move(audio_part), std::move(instruction)};
  bj::object generation;
  generation["temperature"] = 0;
  bj::object body;
  body["contents"] = bj::array{std::move(content)};
  body["generationConfig"] = std::move(generation);
  return body;
}

std::string transcript_of(const bj::value& reply) {
  std::string joined;
  if (const auto* parts = gemini_parts(reply)) {
    for (const auto& part : *parts) {
      const auto* o = part.if_object();
      const auto* text = o ? o->if_contains("text") : nullptr;
      if (text && text->is_string()) joined += text->get_string();
    }
  }
  return common::trim_unicode(joined, common::InvalidBytes::replace);
}

asio::awaitable<Result<std::string>> transcribe_audio(const ModelCallEnv& env, std::string audio, std::string mime,
                                                      VoiceTranscriptionSettings settings) {
  if (common::trim_unicode(audio, common::InvalidBytes::replace).empty()) co_return fail(std::string(kNoAudioRecorded));
  const bj::object stored = env.store ? brain::read_settings_document(*env.store) : bj::object();
  const std::string model = gemini_model_of(stored, settings);
  const ProviderConfig config = build_provider_config(stored, "gemini", model, rt::CancelToken(), env.endpoints);
  if (common::trim_unicode(config.api_key, common::InvalidBytes::replace).empty() && config.gemini_auth != "google")
    co_return fail(std::string(kVoiceNeedsGeminiKey));

  const std::string url = gemini_request_url(config, false, env.endpoints);
  auto headers = co_await build_gemini_headers(config, env, settings.google_token);
  if (!headers) co_return fail(std::move(headers).error());
  const HeaderList header_list = std::move(*headers);
  const std::string body = json::dump(build_transcription_body(audio, mime));
  RequestBuilder make = build_compat_request(url, header_list, body);
  std::string label(kGeminiLabel);
  auto reply = co_await send_hosted_call(env, config, std::move(make), std::move(label), settings.limits);
  if (!reply) co_return fail(reply.is_cancelled() ? std::string(net::kRequestCancelled) : reply.failure());
  auto parsed = co_await read_json_reply(*reply, config, settings.limits);
  if (!parsed) co_return fail(parsed.is_cancelled() ? std::string(net::kRequestCancelled) : parsed.failure());
  co_return transcript_of(*parsed);
}

namespace {

asio::awaitable<Result<std::string>> transcribe_for_page(const ui::CommandContext& cx, std::string audio,
                                                         std::string mime, VoiceTranscriptionSettings settings) {
  auto brain = brain::require_brain(cx.host().states());
  if (!brain) co_return fail(std::move(brain).error());
  // Rate-limit notices of this request have no chat to go to.
  const ModelCallEnv env = ModelCallEnv::for_brain(std::move(*brain), PostUiMessage());
  co_return co_await transcribe_audio(env, std::move(audio), std::move(mime), std::move(settings));
}

}  // namespace

void register_voice_transcription_commands(ui::CommandTable& table, VoiceTranscriptionSettings settings) {
  auto shared = std::make_shared<const VoiceTranscriptionSettings>(std::move(settings));
  table.add<"transcribe_audio">([shared](const ui::CommandContext& cx, std::string audio, std::string mime) {
    return transcribe_for_page(cx, std::move(audio), std::move(mime), *shared);
  });
}

}  // namespace cvn::providers
