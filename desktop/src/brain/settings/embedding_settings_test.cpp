#include "brain/settings/embedding_settings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "common/json.hpp"
#include "support/json_literal.hpp"

namespace cvn::brain {
namespace {

namespace bj = boost::json;
using Backend = EmbeddingSettings::Backend;
using Modality = EmbeddingSettings::Modality;

using cvn::test::J;

constexpr const char* kVersion = "This embedding-settings version is unsupported.";
constexpr const char* kTextOnly =
    "Only text inference is verified for this installation. Image, audio and video embeddings remain "
    "unavailable.";
constexpr const char* kBounds = "Embedding settings require a model, revision, 1–8 threads and a bounded candidate limit.";
constexpr const char* kVerified = "Select the verified EmbeddingGemma 2 text model and its supported dimensions.";
constexpr const char* kConsent = "128 dimensions requires explicit text-only evaluation consent.";
constexpr const char* kRemote = "Remote output dimensions exceed the validation limit.";
constexpr const char* kCustomUrl = "The custom embedding endpoint requires an HTTP or HTTPS base URL.";

EmbeddingSettings remote(Backend b) {
  EmbeddingSettings s;
  s.backend = b;
  s.model = "m";
  s.revision = std::string(kProviderManagedRevision);
  s.dimensions = 0;
  return s;
}

TEST(EmbeddingSettings, Validation) {
  struct Case {
    const char* name;
    std::function<void(EmbeddingSettings&)> change;
    const char* want;  // nullptr: valid
  };
  const Case cases[] = {
      {"default", [](auto&) {}, nullptr},
      {"version 2 first", [](auto& s) { s.version = 2; s.threads = 0; s.enabled_modalities = {}; }, kVersion},
      {"text and image", [](auto& s) { s.enabled_modalities = {Modality::text, Modality::image}; }, kTextOnly},
      {"image only", [](auto& s) { s.enabled_modalities = {Modality::image}; }, kTextOnly},
      {"no modality", [](auto& s) { s.enabled_modalities = {}; }, kTextOnly},
      {"threads 0", [](auto& s) { s.threads = 0; }, kBounds},
      {"threads 9", [](auto& s) { s.threads = 9; }, kBounds},
      {"threads 8", [](auto& s) { s.threads = 8; }, nullptr},
      {"candidates 0", [](auto& s) { s.max_candidates = 0; }, kBounds},
      {"candidates 25001", [](auto& s) { s.max_candidates = 25001; }, kBounds},
      {"candidates 25000", [](auto& s) { s.max_candidates = 25000; }, nullptr},
      {"blank model", [](auto& s) { s.model = " \t"; }, kBounds},
      {"blank revision", [](auto& s) { s.revision = ""; }, kBounds},
      {"local 256", [](auto& s) { s.dimensions = 256; }, nullptr},
      {"local 300", [](auto& s) { s.dimensions = 300; }, kVerified},
      {"local 128 no consent", [](auto& s) { s.dimensions = 128; }, kConsent},
      {"local 128 consent", [](auto& s) { s.dimensions = 128; s.text128_evaluated = true; }, nullptr},
      {"model trailing space", [](auto& s) { s.model += " "; }, kVerified},
      {"other revision", [](auto& s) { s.revision = std::string(40, 'a'); }, kVerified},
      {"openai 8192", [](auto& s) { s = remote(Backend::openai); s.dimensions = 8192; }, nullptr},
      {"openai 8193", [](auto& s) { s = remote(Backend::openai); s.dimensions = 8193; }, kRemote},
      {"keyword huge", [](auto& s) { s = remote(Backend::keyword); s.dimensions = 100000; }, nullptr},
      {"custom https", [](auto& s) { s = remote(Backend::custom); s.custom_base_url = "https://x"; }, nullptr},
      {"custom bare http", [](auto& s) { s = remote(Backend::custom); s.custom_base_url = "http://"; }, nullptr},
      {"custom upper", [](auto& s) { s = remote(Backend::custom); s.custom_base_url = "HTTPS://x"; }, kCustomUrl},
      {"custom ftp", [](auto& s) { s = remote(Backend::custom); s.custom_base_url = "ftp://x"; }, kCustomUrl},
      {"custom empty", [](auto& s) { s = remote(Backend::custom); }, kCustomUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EmbeddingSettings s = default_embedding_settings();
    c.change(s);
    const Status st = validate_embedding_settings(s);
    if (!c.want)
      EXPECT_TRUE(st.has_value()) << st.error();
    else
      EXPECT_EQ(st.has_value() ? std::string("(valid)") : st.error(), c.want);
  }
}

TEST(EmbeddingSettings, JsonFormRoundTrips) {
  const bj::object written = write_embedding_settings_json(default_embedding_settings());
  EXPECT_EQ(json::dump(written),
            R"({"version":1,"backend":"local","model":"embeddinggemma-2-text-270m",)"
            R"("revision":"9be6e8b90982095dc05c2bd162e4b954ee4dbac7","dimensions":768,)"
            R"("enabledModalities":["text"],"permitNetworkFallback":false,"customBaseUrl":"",)"
            R"("text128Evaluated":false,"threads":2,"maxCandidates":25000})");
  EXPECT_EQ(embedding_settings_from_value(written).value(), default_embedding_settings());

  bj::object missing = written;
  missing.erase("maxCandidates");
  EXPECT_EQ(embedding_settings_from_value(missing).error(), "missing field `maxCandidates`");
  bj::object extra = written;
  extra["more"] = 1;
  EXPECT_FALSE(embedding_settings_from_value(extra));
  bj::object enum_map = written;
  enum_map["backend"] = J(R"({"keyword":null})");
  EXPECT_EQ(embedding_settings_from_value(enum_map).value().backend, Backend::keyword);
  bj::object bad_backend = written;
  bad_backend["backend"] = "Local";
  EXPECT_FALSE(embedding_settings_from_value(bad_backend));
}

struct DeriveCase {
  const char* settings;
  const char* backend;  // JSON name of the derived backend
  const char* model;
  std::uint64_t dimensions;
  const char* base_url;
};

TEST(EmbeddingSettings, DerivedFromProviderSettings) {
  const DeriveCase cases[] = {
      {R"({"provider":"cloud"})", "cloud", "cvnf-embed", 0, ""},
      {R"({"provider":"claude","keys":{"openai":"o","gemini":"g"}})", "openai", "text-embedding-3-small", 1536, ""},
      {R"({"provider":"claude","keys":{"gemini":"g"}})", "gemini", "gemini-embedding-001", 768, ""},
      {R"({"provider":"gemini","keys":{"openai":"o","gemini":"g"}})", "gemini", "gemini-embedding-001", 768, ""},
      {R"({"provider":"custom","custom":{"baseUrl":"https://e.example/v1//"}})", "custom",
       "text-embedding-3-small", 0, "https://e.example/v1"},
      {R"({"provider":"claude","keys":{"openai":"   "}})", "local", "embeddinggemma-2-text-270m", 768, ""},
      {R"({"keys":{"openai":"o"}})", "openai", "text-embedding-3-small", 1536, ""},
      {"[]", "local", "embeddinggemma-2-text-270m", 768, ""},
      // The base address rides along whatever backend is chosen.
      {R"({"provider":"cloud","custom":{"baseUrl":"x/"}})", "cloud", "cvnf-embed", 0, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const auto s = parse_embedding_settings(J(c.settings));
    ASSERT_TRUE(s) << s.error();
    const bj::object j = write_embedding_settings_json(*s);
    EXPECT_EQ(j.at("backend"), c.backend);
    EXPECT_EQ(j.at("model"), c.model);
    EXPECT_EQ(s->dimensions, c.dimensions);
    EXPECT_EQ(s->custom_base_url, c.base_url);
    EXPECT_EQ(s->revision, std::string(c.backend) == "local" ? kLocalEmbeddingRevision : kProviderManagedRevision);
  }
  // A custom address that is no web address derives settings that fail.
  const auto bad = parse_embedding_settings(J(R"({"provider":"custom","custom":{"baseUrl":"e.example"}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kCustomUrl);
}

TEST(EmbeddingSettings, StoredObjectIsReadNeverReplaced) {
  const auto null_value = parse_embedding_settings(J(R"({"provider":"cloud","embedding":null})"));
  ASSERT_FALSE(null_value);
  EXPECT_TRUE(null_value.error().starts_with("Embedding settings are invalid: ")) << null_value.error();

  bj::object stored = write_embedding_settings_json(default_embedding_settings());
  stored["threads"] = 12;
  const auto refused = parse_embedding_settings(bj::object{{"embedding", stored}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kBounds);

  stored["threads"] = 4;
  const auto read = parse_embedding_settings(bj::object{{"provider", "cloud"}, {"embedding", stored}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->threads, 4u);
  EXPECT_EQ(read->backend, Backend::local);
}

TEST(EmbeddingSettings, EnsureAddsOnlyWhenAbsent) {
  bj::object fresh = J(R"({"provider":"cloud"})").as_object();
  ensure_embedding_settings(fresh);
  ASSERT_TRUE(fresh.contains("embedding"));
  EXPECT_EQ(fresh.at("embedding").at("backend"), "cloud");

  bj::object invalid = J(R"({"provider":"cloud","embedding":{"version":9}})").as_object();
  const bj::object before = invalid;
  ensure_embedding_settings(invalid);
  EXPECT_TRUE(json::deep_equal(invalid, before));

  bj::object underivable = J(R"({"provider":"custom","custom":{"baseUrl":"nope"}})").as_object();
  ensure_embedding_settings(underivable);
  EXPECT_FALSE(underivable.contains("embedding"));
}

TEST(EmbeddingSettings, ProviderUsable) {
  const bj::value s = J(R"({"provider":"claude","keys":{"openai":" k ","gemini":" "},"custom":{"baseUrl":" "}})");
  EXPECT_TRUE(embedding_provider_usable("openai", s, "claude"));
  EXPECT_FALSE(embedding_provider_usable("gemini", s, "claude"));
  EXPECT_FALSE(embedding_provider_usable("custom", s, "claude"));
  EXPECT_FALSE(embedding_provider_usable("cloud", s, "claude"));
  EXPECT_TRUE(embedding_provider_usable("cloud", s, "cloud"));
  EXPECT_FALSE(embedding_provider_usable("claude", s, "claude"));
}

}  // namespace
}  // namespace cvn::brain
