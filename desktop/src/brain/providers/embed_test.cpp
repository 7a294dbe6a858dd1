#include "brain/providers/embed.hpp"

#include <gtest/gtest.h>

#include "brain/providers/error_text.hpp"
#include "brain/providers/gemini_stream_test_util.hpp"
#include "common/json.hpp"
#include "support/store_fixture.hpp"
#include "support/run_sync.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::providers {
namespace {

namespace bj = boost::json;
using cvn::test::RecordedRequest;
using cvn::test::ScriptedReply;
using hosted_test::sent_headers;
using retrieval::TaskRole;

// An OpenAI-style answer with one entry per text of the request, each of
// `dims` values.
ScriptedReply openai_answer(const RecordedRequest& r, std::size_t dims = 3, std::string extra = "") {
  const auto body = json::parse(r.body).value();
  const std::size_t n = body.at("input").as_array().size();
  bj::array data;
  for (std::size_t i = 0; i < n; ++i) {
    bj::array values;
    for (std::size_t d = 0; d < dims; ++d) values.emplace_back(d == i % dims ? 2.0 : 0.0);
    data.push_back(bj::object{{"index", i}, {"embedding", std::move(values)}});
  }
  return ScriptedReply::json(200, R"({"data":)" + json::dump(data) + extra + "}");
}

void expect_near(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << i;
    for (std::size_t j = 0; j < got[i].size(); ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-12) << i << "," << j;
  }
}

class EmbedTest : public hosted_test::ClientServerFixture {
 protected:
  store::test::StoreFixture store_fixture_;
  std::shared_ptr<store::JsonStore> store_ = store_fixture_.open();
  std::vector<retrieval::EmbeddingInput> local_inputs_;
  std::function<Result<retrieval::EmbeddingVector>(const retrieval::EmbeddingInput&)> local_answer_;
  rt::CancelToken cancel_;

  EmbedTest() {
    env_.store = store_.get();
    env_.endpoints.openai = server_.url("");
    env_.endpoints.cloud = server_.url("");
  }

  // Stored settings: the embedding record of `backend` and further members.
  void set_settings(std::string_view backend, std::uint64_t dims, std::string more = "",
                    std::string base_url = "") {
    auto e = brain::default_embedding_settings();
    e.backend = *cvn::from_string<brain::EmbeddingSettings::Backend>(backend);
    if (backend != "local") {
      e.model = "embed-model";
      e.revision = "rev-1";
    }
    e.dimensions = dims;
    e.custom_base_url = std::move(base_url);
    auto settings = json::parse("{" + more + "}").value().as_object();
    settings["embedding"] = brain::write_embedding_settings_json(e);
    store_->set_storage_items("local", bj::object{{"settings", std::move(settings)}});
  }

  EmbedOutcome embed(std::vector<std::string> texts, std::string task_type = "RETRIEVAL_DOCUMENT") {
    EmbedCall call;
    call.env = &env_;
    call.cancel = cancel_;
    call.limits = {5'000, 5'000, 0};
    call.links.queue_local_embedding = [this](retrieval::EmbeddingInput in, brain::EmbeddingSettings,
                                              rt::CancelToken) -> boost::asio::awaitable<Result<retrieval::EmbeddingVector>> {
      local_inputs_.push_back(in);
      co_return local_answer_(in);
    };
    call.links.cloud_token = []() -> boost::asio::awaitable<Result<std::string>> { co_return std::string("CLOUD"); };
    return cvn::test::run_sync(rt_, embed_texts(call, std::move(texts), std::move(task_type)));
  }

  std::string failure(std::vector<std::string> texts, std::string task_type = "RETRIEVAL_DOCUMENT") {
    auto out = embed(std::move(texts), std::move(task_type));
    if (out) return "(vectors)";
    return out.is_cancelled() ? "(cancelled)" : out.failure();
  }
};

TEST_F(EmbedTest, KeywordRefusesAndAnEmptyListSendsNothing) {
  set_settings("keyword", 0);
  EXPECT_EQ(failure({}), kKeywordSelected);
  set_settings("openai", 3, R"("keys":{"openai":"K"})");
  auto out = embed({});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->vectors.empty());
  EXPECT_TRUE(out->value_lists.empty());
  EXPECT_EQ(out->settings_model, "embed-model");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(EmbedTest, OpenAiBatchesOf96InTurnWithTheirContract) {
  set_settings("openai", 3, R"("keys":{"openai":"  OKEY "})");
  server_.set_responder([](const RecordedRequest& r) { return openai_answer(r); });
  std::vector<std::string> texts;
  for (int i = 0; i < 97; ++i) texts.push_back("text " + std::to_string(i));
  auto out = embed(texts, "retrieval_query");
  ASSERT_TRUE(out) << out.failure();
  ASSERT_EQ(out->vectors.size(), 97u);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1/embeddings");
  EXPECT_EQ(sent_headers(requests[0]), "content-type: application/json\nauthorization: Bearer OKEY\n");
  EXPECT_EQ(json::parse(requests[0].body)->at("input").as_array().size(), 96u);
  EXPECT_EQ(requests[1].body, R"({"model":"embed-model","input":["text 96"],"encoding_format":"float","dimensions":3})");

  const auto& v = out->vectors[4];
  EXPECT_EQ(v.values, (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(out->value_lists[4], v.values);
  // A lower-case task type is no query type.
  EXPECT_EQ(v.role, TaskRole::retrieval_document);
  EXPECT_EQ(json::dump(write_record(v.space)),
            R"({"contractVersion":1,"backend":"openai/openai","model":"embed-model","modelRevision":"rev-1",)"
            R"("artifactSha256":"provider-managed","tokenizerRevision":"embed-model/rev-1",)"
            R"("preprocessing":"utf8-unprefixed-v1","poolingProjection":"provider-output-v1",)"
            R"("taskFamily":"search-v1","dimensions":3,"normalization":"l2-f64-v1"})");
  EXPECT_TRUE(retrieval::validate_stored_vector(v));

  std::vector<std::string> exactly(96, "t");
  ASSERT_TRUE(embed(exactly));
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(EmbedTest, TaskTypesMapToRoles) {
  EXPECT_EQ(role_for_task_type("RETRIEVAL_QUERY"), TaskRole::retrieval_query);
  EXPECT_EQ(role_for_task_type("CODE_RETRIEVAL_QUERY"), TaskRole::code_query);
  EXPECT_EQ(role_for_task_type("CODE_RETRIEVAL_DOCUMENT"), TaskRole::code_document);
  EXPECT_EQ(role_for_task_type("RETRIEVAL_DOCUMENT"), TaskRole::retrieval_document);
  EXPECT_EQ(role_for_task_type("retrieval_query"), TaskRole::retrieval_document);
}

TEST_F(EmbedTest, AnswerChecks) {
  set_settings("openai", 2, R"("keys":{"openai":"K"})");
  const std::string three = R"(["a","b","c"])";
  struct Case {
    const char* name;
    std::string data;
    std::string error;  // empty: vectors in input order
  };
  const Case cases[] = {
      {"shuffled", R"([{"index":2,"embedding":[0,3]},{"index":0,"embedding":[1,0]},{"index":1,"embedding":[3,4]}])", ""},
      {"duplicate", R"([{"index":0,"embedding":[1,0]},{"index":0,"embedding":[1,0]},{"index":1,"embedding":[1,0]}])",
       std::string(retrieval::kBadIndices)},
      {"out of range", R"([{"index":0,"embedding":[1,0]},{"index":1,"embedding":[1,0]},{"index":3,"embedding":[1,0]}])",
       std::string(retrieval::kBadIndices)},
      {"two for three", R"([{"index":0,"embedding":[1,0]},{"index":1,"embedding":[1,0]}])",
       std::string(retrieval::kWrongCount)},
      {"index 1.0", R"([{"index":1.0,"embedding":[1,0]}])", "Missing or invalid batch index."},
      {"index -1", R"([{"index":-1,"embedding":[1,0]}])", "Missing or invalid batch index."},
      {"index text", R"([{"index":"1","embedding":[1,0]}])", "Missing or invalid batch index."},
      {"no numbers", R"([{"index":0,"embedding":[]}])", "Embedding dimensions are outside the validation limit."},
      {"a string", R"([{"index":0,"embedding":"1,0"}])", "Missing embedding values."},
      {"a null", R"([{"index":0,"embedding":[1,null]}])", "Embedding values must be finite numbers."},
      {"wrong length", R"([{"index":0,"embedding":[1,0,0]},{"index":1,"embedding":[1,0]},{"index":2,"embedding":[1,0]}])",
       std::string(retrieval::kIncompatible)},
      {"zero vector", R"([{"index":0,"embedding":[0,0]},{"index":1,"embedding":[1,0]},{"index":2,"embedding":[1,0]}])",
       std::string(retrieval::kZeroNorm)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(ScriptedReply::json(200, R"({"data":)" + c.data + "}"));
    auto out = embed({"a", "b", "c"});
    if (c.error.empty()) {
      ASSERT_TRUE(out) << out.failure();
      expect_near(out->value_lists, {{1, 0}, {0.6, 0.8}, {0, 1}});
    } else {
      EXPECT_EQ(out ? "(vectors)" : out.failure(), c.error);
    }
  }
  server_.enqueue(ScriptedReply::json(200, R"({"items":[]})"));
  EXPECT_EQ(failure({"a"}), kMissingBatch);
  server_.enqueue(ScriptedReply::json(200, "not json"));
  EXPECT_NE(failure({"a"}), "(vectors)");
  server_.enqueue(ScriptedReply::json(401, R"({"error":{"message":"bad key"}})"));
  EXPECT_EQ(failure({"a"}), provider_error_text_for(401, R"({"error":{"message":"bad key"}})"));
}

TEST_F(EmbedTest, WithoutDimensionsTheFirstEntryDecides) {
  set_settings("openai", 0, R"("keys":{"openai":"K"})");
  server_.enqueue(ScriptedReply::json(200, R"({"data":[{"index":0,"embedding":[1,0,0,0]},{"index":1,"embedding":[0,2,0,0]}]})"));
  auto out = embed({"a", "b"});
  ASSERT_TRUE(out) << out.failure();
  EXPECT_EQ(out->vectors[1].space.dimensions, 4u);
  EXPECT_EQ(server_.requests().at(0).body, R"({"model":"embed-model","input":["a","b"],"encoding_format":"float"})");
  server_.enqueue(ScriptedReply::json(200, R"({"data":[{"index":0,"embedding":[1,0,0,0]},{"index":1,"embedding":[0,2]}]})"));
  EXPECT_EQ(failure({"a", "b"}), retrieval::kIncompatible);
}

TEST_F(EmbedTest, CredentialsAndCustomEndpoints) {
  set_settings("gemini", 3, R"("keys":{"gemini":"   "})");
  EXPECT_EQ(failure({"a"}), "Configure the explicit gemini embedding provider's credentials.");
  set_settings("openai", 3, R"("keys":{"openai":42})");
  EXPECT_EQ(failure({"a"}), "Configure the explicit openai embedding provider's credentials.");
  EXPECT_EQ(server_.request_count(), 0u);

  const std::string base = server_.url("/api/v2//");
  set_settings("custom", 3, "", base);
  server_.set_responder([](const RecordedRequest& r) { return openai_answer(r); });
  auto out = embed({"a"});
  ASSERT_TRUE(out) << out.failure();
  const auto r = server_.requests().at(0);
  EXPECT_EQ(r.target, "/api/v2/embeddings");
  EXPECT_EQ(sent_headers(r), "content-type: application/json\n");
  EXPECT_EQ(out->vectors[0].space.backend, "custom/" + server_.url("/api/v2"));

  set_settings("custom", 3, R"("custom":{"apiKey":" CK "})", base);
  ASSERT_TRUE(embed({"a"}));
  EXPECT_EQ(sent_headers(server_.requests().at(1)), "content-type: application/json\nauthorization: Bearer CK\n");
}

TEST_F(EmbedTest, GeminiBatchRequestsAndTheirContract) {
  set_settings("gemini", 2, R"("keys":{"gemini":"GK"})");
  env_.endpoints.gemini = server_.url("");
  server_.enqueue(ScriptedReply::json(200, R"({"embeddings":[{"values":[3,4]},{"values":[0,1]}]})"));
  auto out = embed({"x", "y\nz"}, "CODE_RETRIEVAL_DOCUMENT");
  ASSERT_TRUE(out) << out.failure();
  const auto r = server_.requests().at(0);
  EXPECT_EQ(r.target, "/v1beta/models/embed-model:batchEmbedContents");
  EXPECT_EQ(sent_headers(r), "content-type: application/json\nx-goog-api-key: GK\n");
  EXPECT_EQ(r.body,
            R"({"requests":[{"model":"models/embed-model","content":{"parts":[{"text":"x"}]},)"
            R"("taskType":"RETRIEVAL_DOCUMENT","outputDimensionality":2},)"
            R"({"model":"models/embed-model","content":{"parts":[{"text":"y\nz"}]},)"
            R"("taskType":"RETRIEVAL_DOCUMENT","outputDimensionality":2}]})");
  const auto& v = out->vectors[0];
  expect_near({v.values}, {{0.6, 0.8}});
  EXPECT_EQ(v.role, TaskRole::code_document);
  EXPECT_EQ(v.space.task_family, "code-retrieval-v1");
  EXPECT_EQ(v.space.preprocessing, "gemini-explicit-task-v1");
  EXPECT_EQ(v.space.backend, "gemini/gemini");

  auto queries = gemini_batch_requests({"q"}, brain::default_embedding_settings(), "CODE_RETRIEVAL_QUERY");
  EXPECT_EQ(queries.at(0).at("taskType"), "CODE_RETRIEVAL_QUERY");
  server_.enqueue(ScriptedReply::json(200, R"({"embeddings":{"values":[1]}})"));
  EXPECT_EQ(failure({"x"}), kGeminiNoBatch);
  server_.enqueue(ScriptedReply::json(200, R"({"embeddings":[{"values":[1,0]},{"nothing":1}]})"));
  EXPECT_EQ(failure({"x", "y"}), "Missing embedding values.");
}

TEST_F(EmbedTest, CloudAnswersMustNameAVerifiedSpace) {
  set_settings("cloud", 2);
  const std::string data = R"({"data":[{"index":0,"embedding":[1,0]}])";
  struct Case {
    const char* name;
    std::string space;  // appended to the answer
    bool good;
  };
  const Case cases[] = {
      {"no space", "", false},
      {"not verified", R"(,"embedding_space":{"verified":false,"provider":"p","model":"m","revision":"r"})", false},
      {"numeric revision", R"(,"embedding_space":{"verified":true,"provider":"p","model":"m","revision":1})", false},
      {"verified", R"(,"embedding_space":{"verified":true,"provider":"p","model":"m","revision":"r","x":[1]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue(ScriptedReply::json(200, data + c.space + "}"));
    auto out = embed({"a"});
    if (!c.good) {
      EXPECT_EQ(out ? "(vectors)" : out.failure(), kCloudSpaceUnverified);
      continue;
    }
    ASSERT_TRUE(out) << out.failure();
    EXPECT_EQ(out->vectors[0].space.backend,
              R"(cloud/{"verified":true,"provider":"p","model":"m","revision":"r","x":[1]})");
  }
  const auto r = server_.requests().at(0);
  EXPECT_EQ(r.target, "/v1/embeddings");
  EXPECT_EQ(sent_headers(r), "content-type: application/json\nauthorization: Bearer CLOUD\n");
  EXPECT_EQ(r.body, R"({"model":"embed-model","input":["a"]})");
}

TEST_F(EmbedTest, LocalTextsGoOneByOneThroughTheQueue) {
  set_settings("local", 256);
  local_answer_ = [](const retrieval::EmbeddingInput& in) -> Result<retrieval::EmbeddingVector> {
    if (in.parts.at(0).content == "bad") return fail("The local inference queue is full. Try again after the current work finishes.");
    std::vector<double> values(256, 0.0);
    values[in.parts.at(0).content.size()] = 1.0;
    return retrieval::make_embedding_vector(values, *retrieval::local_embedding_space(256, in.role), in.role);
  };
  auto out = embed({"a", "bb"}, "RETRIEVAL_QUERY");
  ASSERT_TRUE(out) << out.failure();
  ASSERT_EQ(local_inputs_.size(), 2u);
  EXPECT_EQ(local_inputs_[1].parts.at(0), retrieval::InputPart::text("bb"));
  EXPECT_EQ(local_inputs_[1].role, TaskRole::retrieval_query);
  EXPECT_EQ(out->value_lists[1][2], 1.0);
  EXPECT_EQ(out->settings_model, "embeddinggemma-2-text-270m");
  EXPECT_EQ(failure({"a", "bad", "c"}), "The local inference queue is full. Try again after the current work finishes.");
  EXPECT_EQ(local_inputs_.size(), 4u);
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(EmbedTest, ACancelledTokenEndsARemoteCallWithoutASentence) {
  set_settings("openai", 3, R"("keys":{"openai":"K"})");
  cancel_.cancel();
  auto out = embed({"a"});
  EXPECT_TRUE(out.is_cancelled());
}

}  // namespace
}  // namespace cvn::providers
