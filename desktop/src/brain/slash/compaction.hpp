#pragma once
// /compact: the whole history of the active conversation is replaced by one
// assistant message, a context note a model writes from a transcript of it.
// The compaction is a run of its own in the run registry, streams its answer
// like a chat turn, and replaces nothing when it is stopped, when the model
// fails or answers nothing, or when the conversation changed meanwhile (an
// optimistic check: the conversation is not locked while the model writes).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/provider_attempt.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::slash {

inline constexpr std::string_view kCompactionSystemPrompt =
    "You are compacting a conversation into a context note. Answer with the note only.";
inline constexpr std::string_view kCompactionRunLabel = "Compacting the chat";
inline constexpr std::string_view kCompactionBusy = "Wait for the current answer to finish, then /compact.";
inline constexpr std::string_view kNothingToCompact = "Nothing to compact yet.";
inline constexpr std::string_view kCompactingNotice = "Compacting this chat…";
inline constexpr std::string_view kCompactingStopped = "Compacting stopped — nothing was replaced.";
inline constexpr std::string_view kEmptySummary = "The model returned an empty summary; nothing was compacted.";
inline constexpr std::string_view kChatChanged = "The chat changed while compacting; nothing was replaced.";
inline constexpr std::string_view kCompactedNotePrefix =
    "**Compacted.** The conversation so far, as the note I am keeping:\n\n";

// The conversation as "User: …", "Assistant: …" and "Tool result: …" blocks;
// none while fewer than two messages are not tool results or nothing is said.
std::optional<std::string> build_compaction_transcript(const boost::json::array& messages);

// The instruction, with the focus sentence when `focus` is not empty.
std::string build_compaction_prompt(std::string_view focus);

// A copy; an object gets "_cliLogOpen": true, so that a coding assistant
// keeps its log open for the note.
boost::json::value settings_with_cli_log_open(const boost::json::value& settings);

// {"role": "assistant", "text", "compacted": true} and, when the reply
// message carries a non-empty `log` array, that `log` and its `logMs` (0
// when it has none).
boost::json::object build_compacted_note(std::string_view summary, const boost::json::value& reply_message);

// A failed streamed attempt is tried once more without streaming unless
// auto-switch (which already walked other models) is on or the provider is
// a coding assistant.
bool may_retry_without_streaming(const boost::json::value& settings);

// The sink of the streamed call: posts the deltas and withdraws the answer's.
class CompactionStream {
 public:
  explicit CompactionStream(std::shared_ptr<brain::Brain> brain) : brain_(std::move(brain)) {}
  void answer_delta(std::string_view text);
  void thinking_delta(std::string_view text);
  // Posts "assistant_delta_cancel" when answer deltas were posted since.
  void cancel();
  bool answer_streamed() const { return answer_streamed_; }
  bool thinking_streamed() const { return thinking_streamed_; }

 private:
  std::shared_ptr<brain::Brain> brain_;
  bool answer_streamed_ = false;
  bool thinking_streamed_ = false;
};

// What the task gets once the command is accepted.
struct CompactionRequest {
  std::string conversation;
  std::size_t started_count = 0;  // messages when the command was accepted
  boost::json::value settings;    // the brain's settings with the coding-assistant log open
  boost::json::array model_input;  // [{"role": "user", "text": <instruction>}]
};

// One model call with the compaction's system prompt; streaming when
// `stream`, with `sink` receiving the deltas.
boost::asio::awaitable<Outcome<providers::ModelReply>> request_compaction_summary(
    const providers::ModelCallEnv& env, const boost::json::value& settings, const boost::json::array& model_input,
    bool stream, CompactionStream& sink, rt::CancelToken stop);

// The compaction run's body; runs inside the run (its id task-local).
boost::asio::awaitable<void> compact_conversation(std::shared_ptr<brain::Brain> brain, CompactionRequest request);

// The /compact command: checks, admits the run and starts the task; every
// refusal is one notice. `focus`: what the person asked to keep.
void start_compaction(const std::shared_ptr<brain::Brain>& brain, std::string_view focus);

}  // namespace cvn::slash
