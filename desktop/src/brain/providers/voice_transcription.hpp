#pragma once
// Voice input: a short recording sent to Gemini's generateContent with a
// fixed instruction, answered with the transcript. No fallback to other
// models and no cool-down: it is one request with the person's Gemini access.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/gemini_request.hpp"
#include "brain/providers/gemini_stream.hpp"
#include "common/result.hpp"

namespace cvn::ui {
class CommandTable;
}

namespace cvn::providers {

inline constexpr std::string_view kTranscribeInstruction =
    "Transcribe the speech in this audio verbatim. Return ONLY the transcript text — no quotes, no commentary, no "
    "formatting. If there is no intelligible speech, return an empty string.";
inline constexpr std::string_view kNoAudioRecorded = "No audio was recorded.";
inline constexpr std::string_view kVoiceNeedsGeminiKey =
    "Add your Google Gemini key in Settings → Providers & keys to use voice input.";

struct VoiceTranscriptionSettings {
  std::string default_model = "gemini-3.5-flash";  // when the settings name no Gemini model
  HostedCallLimits limits{60'000, 60'000, 2};
  GoogleTokenSource google_token;  // empty: the Google sign-in counts as absent
};

// {"contents": [{"role": "user", "parts": [audio, instruction]}], "generationConfig": {"temperature": 0}}
boost::json::object build_transcription_body(std::string_view audio, std::string_view mime);
// The first candidate's text parts joined, trimmed; "" when there are none.
std::string transcript_of(const boost::json::value& reply);

// Reads the settings from env.store (none: the defaults) and sends through
// env.http to env.endpoints.gemini.
boost::asio::awaitable<Result<std::string>> transcribe_audio(const ModelCallEnv& env, std::string audio,
                                                             std::string mime, VoiceTranscriptionSettings settings);

// transcribe_audio (audio, mime): the transcript, or the failure's text.
void register_voice_transcription_commands(ui::CommandTable& table, VoiceTranscriptionSettings settings = {});

}  // namespace cvn::providers
