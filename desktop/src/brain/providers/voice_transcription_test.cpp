#include "brain/providers/voice_transcription.hpp"

#include <gtest/gtest.h>

#include "brain/providers/error_text.hpp"
#include "brain/providers/gemini_stream_test_util.hpp"
#include "support/store_fixture.hpp"

namespace cvn::providers {
namespace {

namespace bj = boost::json;
using cvn::test::ScriptedReply;
using hosted_test::sent_headers;

class VoiceTest : public hosted_test::ClientServerFixture {
 protected:
  store::test::StoreFixture store_fixture_;
  std::shared_ptr<store::JsonStore> store_ = store_fixture_.open();
  VoiceTranscriptionSettings settings_;

  VoiceTest() {
    env_.store = store_.get();
    settings_.limits.response_timeout_ms = 5'000;
  }

  void set_settings(std::string_view settings) {
    store_->set_storage_items("local", bj::object{{"settings", json::parse(settings).value()}});
  }

  Result<std::string> transcribe(std::string audio, std::string mime = "audio/webm;codecs=opus") {
    return cvn::test::run_sync(rt_, [&]() -> boost::asio::awaitable<Result<std::string>> {
      VoiceTranscriptionSettings s = settings_;
      co_return co_await transcribe_audio(env_, std::move(audio), std::move(mime), std::move(s));
    }());
  }
};

TEST_F(VoiceTest, SendsTheAudioWithTheInstruction) {
  set_settings(R"({"keys":{"gemini":"GKEY"},"models":{"gemini":"gemini/x:1"}})");
  server_.enqueue(ScriptedReply::json(
      200, R"({"candidates":[{"content":{"parts":[{"text":"Hello "},{"inline_data":{}},{"text":"world. "}]}},)"
           R"({"content":{"parts":[{"text":"other"}]}}]})"));
  auto out = transcribe("UklGRg==");
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, "Hello world.");

  const auto r = server_.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1beta/models/gemini%2Fx%3A1:generateContent");
  EXPECT_EQ(sent_headers(r), "content-type: application/json\nx-goog-api-key: GKEY\n");
  EXPECT_EQ(r.body,
            R"({"contents":[{"role":"user","parts":[{"inline_data":{"mime_type":"audio/webm;codecs=opus","data":"UklGRg=="}},)"
            R"({"text":"Transcribe the speech in this audio verbatim. Return ONLY the transcript text — no quotes, no commentary, )"
            R"(no formatting. If there is no intelligible speech, return an empty string."}]}],"generationConfig":{"temperature":0}})");
}

TEST_F(VoiceTest, RefusesOrAnswersWithoutASpeechText) {
  struct Case {
    std::string name;
    std::string settings;
    std::string audio;
    std::optional<ScriptedReply> reply;  // none: no request may go out
    std::string target;                  // of the request, when one went out
    Result<std::string> answer;
  } cases[] = {
      {"blank audio", R"({"keys":{"gemini":"K"}})", " \n\t ", std::nullopt, "", fail(std::string(kNoAudioRecorded))},
      {"no key and no Google sign-in", R"({"keys":{"gemini":"  "},"geminiAuth":"apikey"})", "AAAA", std::nullopt, "",
       fail(std::string(kVoiceNeedsGeminiKey))},
      {"Google sign-in without a token source", R"({"geminiAuth":"google"})", "AAAA", std::nullopt, "",
       fail(std::string(kGoogleNotSignedIn))},
      {"no model named: the default", R"({"keys":{"gemini":"K"}})", "AAAA",
       ScriptedReply::json(200, R"({"candidates":[]})"), "/v1beta/models/gemini-3.5-flash:generateContent",
       std::string()},
      {"a blank model: the default", R"({"keys":{"gemini":"K"},"models":{"gemini":"  "}})", "AAAA",
       ScriptedReply::json(200, R"({"candidates":[{"content":{"parts":"x"}}]})"),
       "/v1beta/models/gemini-3.5-flash:generateContent", std::string()},
      {"a refusal", R"({"keys":{"gemini":"K"}})", "AAAA", ScriptedReply::json(400, R"({"error":{"message":"Bad audio"}})"),
       "/v1beta/models/gemini-3.5-flash:generateContent",
       fail(provider_error_text_for(400, R"({"error":{"message":"Bad audio"}})"))},
  };
  for (const auto& c : cases) {
    set_settings(c.settings);
    const auto before = server_.request_count();
    if (c.reply) server_.enqueue(*c.reply);
    auto out = transcribe(c.audio);
    EXPECT_EQ(out, c.answer) << c.name;
    if (!c.reply) {
      EXPECT_EQ(server_.request_count(), before) << c.name;
    } else {
      ASSERT_EQ(server_.request_count(), before + 1) << c.name;
      EXPECT_EQ(server_.requests().back().target, c.target) << c.name;
    }
  }
}

TEST_F(VoiceTest, RateLimitsAreRetriedTwice) {
  set_settings(R"({"keys":{"gemini":"K"}})");
  for (int i = 0; i < 3; ++i) server_.enqueue(ScriptedReply::json(429, R"({"error":{"message":"slow down"}})"));
  server_.enqueue(ScriptedReply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"late"}]}}]})"));
  auto out = transcribe("AAAA");
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(VoiceTest, GoogleSignInSendsTheBearerToken) {
  set_settings(R"({"geminiAuth":"google"})");
  settings_.google_token = [](const ModelCallEnv&) -> boost::asio::awaitable<Result<GoogleAccessToken>> {
    co_return GoogleAccessToken{"AT", "proj"};
  };
  server_.enqueue(ScriptedReply::json(200, R"({"candidates":[{"content":{"parts":[{"text":" hi "}]}}]})"));
  EXPECT_EQ(transcribe("AAAA"), Result<std::string>("hi"));
  EXPECT_EQ(sent_headers(server_.requests().at(0)),
            "content-type: application/json\nauthorization: Bearer AT\nx-goog-user-project: proj\n");
}

}  // namespace
}  // namespace cvn::providers
