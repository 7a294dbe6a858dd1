#include "brain/slash/compaction.hpp"

#include <utility>

#include <fmt/format.h>

#include "brain/agent/run_registry.hpp"
#include "brain/agent/run_registry_task.hpp"
#include "brain/brain.hpp"
#include "brain/chat/conversation_load.hpp"
#include "brain/chat/conversation_save.hpp"
#include "brain/chat/conversations.hpp"
#include "brain/chat/failure_hints.hpp"
#include "brain/chat/outgoing.hpp"
#include "brain/providers/fallback.hpp"
#include "brain/providers/provider_ids.hpp"
#include "brain/settings/loose_values.hpp"
#include "brain/slash/local_messages.hpp"
#include "brain/slash/slash_hooks.hpp"
#include "common/text.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::slash {

namespace bj = boost::json;

namespace {

constexpr std::string_view kCompactionInstruction =
    "Compact the conversation below into a context note for continuing it later. Keep: what the user is trying "
    "to do, decisions made, facts and figures established, file names, commands, URLs and identifiers "
    "mentioned, anything still open or unanswered, and the user's preferences about how to work. Drop: "
    "pleasantries, dead ends that were resolved, and your own reasoning. Write it as terse bullet points under "
    "short headings, in the conversation's language, no preamble, under 400 words.";
constexpr std::string_view kTranscriptSeparator = "\n\n--- conversation ---\n\n";

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string_view text_member(const bj::value& v, std::string_view key) {
  const auto* m = member(v, key);
  return m && m->is_string() ? std::string_view(m->get_string()) : std::string_view();
}

std::string_view transcript_label(const bj::value& message) {
  const auto* role = member(message, "role");
  const std::string_view r = role && role->is_string() ? std::string_view(role->get_string()) : "user";
  if (r == "tool") return "Tool result";
  if (r == "assistant") return "Assistant";
  return "User";
}

void post(brain::Brain& brain, bj::object message) { chat::post_ui_message(brain, std::move(message)); }

}  // namespace

std::optional<std::string> build_compaction_transcript(const bj::array& messages) {
  std::size_t said = 0;
  for (const auto& m : messages) {
    const auto* role = member(m, "role");
    if (!(role && role->is_string() && role->get_string() == "tool")) ++said;
  }
  if (said < 2) return std::nullopt;

  std::string out;
  for (const auto& m : messages) {
    const std::string text = common::trim_unicode(text_member(m, "text"), common::InvalidBytes::replace);
    const auto* images = member(m, "images");
    const std::size_t image_count = images && images->is_array() ? images->get_array().size() : 0;
    if (text.empty() && image_count == 0) continue;
    out += transcript_label(m);
    out += ": ";
    out += text;
    if (image_count > 0) out += fmt::format(" [{} image(s) attached]", image_count);
    out += "\n\n";
  }
  std::string transcript = common::trim_unicode(out, common::InvalidBytes::replace);
  if (transcript.empty()) return std::nullopt;
  return transcript;
}

std::string build_compaction_prompt(std::string_view focus) {
  std::string prompt(kCompactionInstruction);
  if (!focus.empty()) prompt += fmt::format(" Pay particular attention to, and keep every detail about: {}.", focus);
  return prompt;
}

bj::value settings_with_cli_log_open(const bj::value& settings) {
  bj::value copy = settings;
  if (auto* o = copy.if_object()) (*o)["_cliLogOpen"] = true;
  return copy;
}

bj::object build_compacted_note(std::string_view summary, const bj::value& reply_message) {
  bj::object note{{"role", "assistant"}, {"text", std::string(kCompactedNotePrefix) + std::string(summary)},
                  {"compacted", true}};
  const auto* log = member(reply_message, "log");
  if (log && log->is_array() && !log->get_array().empty()) {
    note["log"] = *log;
    const auto* ms = member(reply_message, "logMs");
    note["logMs"] = ms ? *ms : bj::value(0);
  }
  return note;
}

bool may_retry_without_streaming(const bj::value& settings) {
  if (providers::read_auto_switch_enabled(settings)) return false;
  return providers::read_provider_id(settings) != "cliagent";
}

void CompactionStream::answer_delta(std::string_view text) {
  answer_streamed_ = true;
  post(*brain_, bj::object{{"type", "assistant_delta"}, {"text", text}});
}

void CompactionStream::thinking_delta(std::string_view text) {
  thinking_streamed_ = true;
  post(*brain_, bj::object{{"type", "thinking_delta"}, {"text", text}});
}

void CompactionStream::cancel() {
  if (!answer_streamed_) return;
  answer_streamed_ = false;
  post(*brain_, bj::object{{"type", "assistant_delta_cancel"}});
}

boost::asio::awaitable<Outcome<providers::ModelReply>> request_compaction_summary(const providers::ModelCallEnv& env,
                                                                           const bj::value& settings,
                                                                           const bj::array& model_input, bool stream,
                                                                           CompactionStream& sink,
                                                                           rt::CancelToken stop) {
  std::string system_prompt(kCompactionSystemPrompt);
  bj::array no_tools;
  if (stream) {
    providers::TextCallback on_text = [&sink](std::string_view piece) { sink.answer_delta(piece); };
    providers::TextCallback on_thinking = [&sink](std::string_view piece) { sink.thinking_delta(piece); };
    auto call = providers::stream_with_fallback(env, settings, model_input, std::move(no_tools),
                                                std::move(system_prompt), std::string(), std::move(on_text),
                                                std::move(on_thinking), stop);
    co_return co_await std::move(call);
  }
  auto call = providers::complete_with_fallback(env, settings, model_input, std::move(no_tools),
                                                std::move(system_prompt), std::string(), stop);
  co_return co_await std::move(call);
}

boost::asio::awaitable<void> compact_conversation(std::shared_ptr<brain::Brain> brain, CompactionRequest request) {
  const rt::CancelToken stop = agent::current_run_stop_signal(*brain).value_or(rt::CancelToken());
  post_notice(*brain, std::string(kCompactingNotice));

  const auto* stream_setting = member(request.settings, "stream");
  const bool stream = !(stream_setting && stream_setting->is_bool() && !stream_setting->get_bool());
  CompactionStream sink(brain);
  const providers::ModelCallEnv env = compaction_call_env(brain);

  auto first = request_compaction_summary(env, request.settings, request.model_input, stream, sink, stop);
  Outcome<providers::ModelReply> outcome = co_await std::move(first);
  const bool failed_not_stopped = outcome.is_failed();
  if (stream && !stop.is_cancelled() && failed_not_stopped && may_retry_without_streaming(request.settings)) {
    sink.cancel();
    auto second = request_compaction_summary(env, request.settings, request.model_input, false, sink, stop);
    outcome = co_await std::move(second);
  }
  if (sink.thinking_streamed()) post(*brain, bj::object{{"type", "thinking_done"}});

  const auto give_up = [&](std::string_view sentence) {
    sink.cancel();
    post_notice(*brain, std::string(sentence));
  };
  if (stop.is_cancelled() || outcome.is_cancelled()) {
    give_up(kCompactingStopped);
    co_return;
  }
  if (!outcome) {
    sink.cancel();
    chat::post_ui_error(*brain, outcome.failure());
    co_return;
  }
  const std::string summary = common::trim_unicode(outcome->reply_text, common::InvalidBytes::replace);
  if (summary.empty()) {
    sink.cancel();
    chat::post_ui_error(*brain, kEmptySummary);
    co_return;
  }
  // The conversation was not locked while the model wrote: give up when the
  // page moved to another one or its messages changed in number.
  if (chat::ensure_active_conversation(brain->store()) != request.conversation ||
      chat::load_conversation_messages(*brain, request.conversation).size() != request.started_count) {
    give_up(kChatChanged);
    co_return;
  }
  if (stop.is_cancelled()) {
    give_up(kCompactingStopped);
    co_return;
  }

  bj::object note = build_compacted_note(summary, outcome->reply_message);
  const bj::value note_text = note.at("text");
  post(*brain, bj::object{{"type", sink.answer_streamed() ? "assistant_done" : "assistant"}, {"text", note_text}});
  bj::array messages{std::move(note)};
  const chat::PostToPage to_page = [brain](bj::value message) { chat::post_ui_message(*brain, std::move(message)); };
  chat::save_conversation_messages(*brain, request.conversation, messages, to_page);
  post_notice(*brain, fmt::format("Compacted {} message(s) into one note.", request.started_count));
  post(*brain, bj::object{{"type", "done"}});
}

void start_compaction(const std::shared_ptr<brain::Brain>& brain, std::string_view focus) {
  const std::string conversation = chat::ensure_active_conversation(brain->store());
  if (agent::conversation_has_run(*brain, conversation)) return post_notice(*brain, std::string(kCompactionBusy));

  const bj::array messages = chat::load_conversation_messages(*brain, conversation);
  const auto transcript = build_compaction_transcript(messages);
  if (!transcript) return post_notice(*brain, std::string(kNothingToCompact));

  auto request = agent::set_run_conversation(
      agent::new_run_request(agent::RunOrigin::panel, std::string(kCompactionRunLabel)), conversation);
  const auto admitted = agent::register_agent_run(*brain, std::move(request));
  if (!admitted) return post_notice(*brain, std::string(kCompactionBusy));
  post(*brain, bj::object{{"type", "running"}, {"value", true}, {"conv", conversation}});

  CompactionRequest job;
  job.conversation = conversation;
  job.started_count = messages.size();
  job.settings = settings_with_cli_log_open(effective_settings(*brain));
  job.model_input.push_back(bj::object{
      {"role", "user"},
      {"text", build_compaction_prompt(focus) + std::string(kTranscriptSeparator) + *transcript}});
  agent::spawn_run_task(brain, *admitted, [brain, job = std::move(job)]() -> boost::asio::awaitable<void> {
    auto body = compact_conversation(brain, job);
    co_await std::move(body);
  });
}

}  // namespace cvn::slash
