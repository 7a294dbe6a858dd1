#include "cvn-retrieval/contract.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "cvn-retrieval/file_digest.hpp"
#include "cvn-retrieval/pins.hpp"

namespace cvn::retrieval {
namespace {

namespace bj = boost::json;

EmbeddingInput text_input(std::size_t parts, std::string text = "hello") {
  EmbeddingInput in;
  for (std::size_t i = 0; i < parts; ++i) in.parts.push_back(InputPart::text(text));
  return in;
}

EmbeddingInput one_part(InputPart p) {
  EmbeddingInput in;
  in.parts.push_back(std::move(p));
  return in;
}

std::string check(const EmbeddingInput& in) {
  auto st = validate_embedding_input(in);
  return st ? "" : st.error();
}

TEST(EmbeddingInputCheck, PartCountsSizesAndRanges) {
  const std::string text(kTextPart), audio(kAudioPart), video(kVideoPart), count(kPartCount);
  struct Case {
    const char* what;
    EmbeddingInput input;
    std::string error;
  };
  const Case cases[] = {
      {"no parts", text_input(0), count},
      {"33 parts", text_input(33), count},
      {"32 parts", text_input(32), ""},
      {"only spaces", text_input(1, "   \t\u3000"), text},
      {"65536 bytes", text_input(1, std::string(65536, 'a')), ""},
      {"65537 bytes", text_input(1, std::string(65537, 'a')), text},
      {"65536 bytes with spaces round", text_input(1, " " + std::string(65535, 'a')), ""},
      {"image without source", one_part(InputPart::image("")), std::string(kImagePart)},
      {"image", one_part(InputPart::image("img-1")), ""},
      {"audio end equals start", one_part(InputPart::audio("a", 5, 5)), audio},
      {"audio 300000 ms", one_part(InputPart::audio("a", 1, 300001)), ""},
      {"audio 300001 ms", one_part(InputPart::audio("a", 0, 300001)), audio},
      {"audio without source", one_part(InputPart::audio("", 0, 1)), audio},
      {"video 60000 ms", one_part(InputPart::video("v", 0, 60000, 1.0f, false)), ""},
      {"video 60001 ms", one_part(InputPart::video("v", 0, 60001, 1.0f, false)), video},
      {"video 0.1 fps", one_part(InputPart::video("v", 0, 10, 0.1f, true)), ""},
      {"video 4 fps", one_part(InputPart::video("v", 0, 10, 4.0f, true)), ""},
      {"video 4.01 fps", one_part(InputPart::video("v", 0, 10, 4.01f, true)), video},
      {"video NaN fps", one_part(InputPart::video("v", 0, 10, std::nanf(""), true)), video},
      {"second part bad", [] {
         auto in = text_input(1);
         in.parts.push_back(InputPart::image(""));
         return in;
       }(), std::string(kImagePart)},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.input), c.error) << c.what;
}

TEST(EmbeddingNormalize, ScalesToUnitLengthOrRefuses) {
  std::vector<double> v{3, 4};
  ASSERT_TRUE(normalize_embedding(v));
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[1], 0.8);

  std::vector<double> zero{0, 0, 0}, empty, inf{1, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(normalize_embedding(zero).error(), kZeroNorm);
  EXPECT_EQ(normalize_embedding(empty).error(), kNonFinite);
  EXPECT_EQ(normalize_embedding(inf).error(), kNonFinite);

  // Values whose squares overflow still normalise: the largest is divided out first.
  std::vector<double> huge{1e300, 1e300};
  ASSERT_TRUE(normalize_embedding(huge));
  EXPECT_NEAR(huge[0], std::sqrt(0.5), 1e-15);
  std::vector<double> tiny{1e-300, 0};
  ASSERT_TRUE(normalize_embedding(tiny));
  EXPECT_EQ(tiny[0], 1.0);
}

TEST(EmbeddingTruncate, KeepsThePrefixOfTheModelOutput) {
  std::vector<double> out(768);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(i % 7) - 3.0;
  auto cut = truncate_native_output(out, 256);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 256u);
  std::vector<double> expect(out.begin(), out.begin() + 256);
  ASSERT_TRUE(normalize_embedding(expect));
  EXPECT_EQ(*cut, expect);

  auto with_nan = out;
  with_nan[700] = std::nan("");
  EXPECT_EQ(truncate_native_output(std::vector<double>(767, 1.0), 256).error(), kMatryoshka);
  EXPECT_EQ(truncate_native_output(with_nan, 256).error(), kMatryoshka);
  EXPECT_EQ(truncate_native_output(out, 300).error(), kMatryoshka);
  // A prefix of zeros cannot be scaled.
  EXPECT_EQ(truncate_native_output(std::vector<double>(768, 0.0), 128).error(), kZeroNorm);
}

TEST(EmbeddingFingerprint, HashesTheCompactJsonOfAllElevenFields) {
  EmbeddingSpace s;
  s.backend = "b\"\\/\n\t\x01\x7f é";
  s.model = "m";
  s.dimensions = 3;
  const std::string written =
      R"({"contractVersion":1,"backend":"b\"\\/\n\t\u0001)"
      "\x7f"
      R"( é","model":"m","modelRevision":"","artifactSha256":"","tokenizerRevision":"","preprocessing":"",)"
      R"("poolingProjection":"","taskFamily":"","dimensions":3,"normalization":""})";
  EXPECT_EQ(embedding_fingerprint(s), "cvn-embedding-v1:" + sha256_hex(written));
  EXPECT_EQ(embedding_fingerprint(s).size(), 81u);

  EmbeddingSpace other = s;
  other.dimensions = 4;
  EXPECT_NE(embedding_fingerprint(s), embedding_fingerprint(other));
  EXPECT_EQ(embedding_fingerprint(s), embedding_fingerprint(EmbeddingSpace(s)));
}

TEST(EmbeddingLocalSpace, CarriesThePinnedModelAndTheRoleFamily) {
  auto s = local_embedding_space(512, TaskRole::code_document);
  ASSERT_TRUE(s);
  const std::string digest(embedding_pins().model_sha256);
  EXPECT_EQ(json::dump(write_record(*s)),
            R"({"contractVersion":1,"backend":"litert-lm-c/0.18.0","model":"google/embeddinggemma-2/text-270m",)"
            R"("modelRevision":"9be6e8b90982095dc05c2bd162e4b954ee4dbac7","artifactSha256":")" +
                digest + R"(","tokenizerRevision":"embedded/)" + digest +
                R"(","preprocessing":"model-card-2/utf8/bos-eos-v1/overflow-error",)"
                R"("poolingProjection":"mean-pool/learned-512-to-768/int4-qat-fp32-v1",)"
                R"("taskFamily":"code-retrieval-v1","dimensions":512,"normalization":"l2-after-mrl-f64-v1"})");
  for (std::uint64_t n : {768u, 256u, 128u}) EXPECT_TRUE(local_embedding_space(n, TaskRole::similarity)) << n;
  EXPECT_EQ(local_embedding_space(300, TaskRole::similarity).error(), kUnsupportedNativeSize);
  EXPECT_EQ(task_family_for_role(TaskRole::retrieval_query), "search-v1");
  EXPECT_EQ(task_family_for_role(TaskRole::similarity), "similarity-v1");
}

TEST(EmbeddingTaskText, QueryPrefixesAndDocumentTitles) {
  const std::optional<std::string> none;
  struct Case {
    std::string text;
    std::optional<std::string> title;
    TaskRole role;
    std::string expect;
  };
  const Case cases[] = {
      {"  hello  ", none, TaskRole::retrieval_query, "task: search result | query: hello"},
      {"task: code retrieval | query: x", none, TaskRole::retrieval_query, "task: search result | query: x"},
      {"task: search result | query:  x", none, TaskRole::code_query, "task: code retrieval | query:  x"},
      {"find it", none, TaskRole::similarity, "task: sentence similarity | query: find it"},
      {"abc", none, TaskRole::retrieval_document, "title: none | text: abc"},
      {"abc", std::string(" \t"), TaskRole::code_document, "title: none | text: abc"},
      {"abc", std::string(" T "), TaskRole::retrieval_document, "title:  T  | text: abc"},
      {"title: A | text: B", std::string("C"), TaskRole::retrieval_document, "title: C | text: B"},
      {" title: A | text: B | text: D ", none, TaskRole::retrieval_document, "title: A | text: B | text: D"},
      {"title: A | text: B | text: D", std::string("C"), TaskRole::retrieval_document, "title: C | text: B | text: D"},
      {"title: A without separator", std::string("C"), TaskRole::retrieval_document,
       "title: C | text: title: A without separator"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_native_task_text(c.text, c.title, c.role), c.expect) << c.text;
}

EmbeddingSpace space_of(std::uint64_t dims, TaskRole role = TaskRole::retrieval_document) {
  EmbeddingSpace s;
  s.backend = "test";
  s.model = "m";
  s.task_family = task_family_for_role(role);
  s.dimensions = dims;
  return s;
}

TEST(EmbeddingVectorMaking, ChecksTheContractBeforeNormalising) {
  auto v = make_embedding_vector({3, 4}, space_of(2), TaskRole::retrieval_document);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->values, (std::vector<double>{0.6, 0.8}));
  EXPECT_EQ(v->fingerprint, embedding_fingerprint(space_of(2)));
  EXPECT_TRUE(validate_stored_vector(*v));

  auto wrong_version = space_of(2);
  wrong_version.contract_version = 2;
  EXPECT_EQ(make_embedding_vector({3, 4}, space_of(3), TaskRole::retrieval_document).error(), kIncompatible);
  EXPECT_EQ(make_embedding_vector({3, 4}, wrong_version, TaskRole::retrieval_document).error(), kIncompatible);
  EXPECT_EQ(make_embedding_vector({3, 4}, space_of(2), TaskRole::code_query).error(), kIncompatible);
  EXPECT_EQ(make_embedding_vector({}, space_of(0), TaskRole::retrieval_document).error(), kIncompatible);
  EXPECT_EQ(make_embedding_vector({0, 0}, space_of(2), TaskRole::retrieval_document).error(), kZeroNorm);
}

TEST(EmbeddingStoredVector, ComparesTheSumOfSquaresNotItsRoot) {
  auto base = *make_embedding_vector({1, 0}, space_of(2), TaskRole::retrieval_document);
  auto with_sum = [&](double sum) {
    auto v = base;
    v.values = {std::sqrt(sum), 0};
    return validate_stored_vector(v);
  };
  EXPECT_TRUE(with_sum(1.000009));
  EXPECT_TRUE(with_sum(0.999991));
  EXPECT_EQ(with_sum(1.00002).error(), kNotUnit);
  EXPECT_EQ(with_sum(0.99998).error(), kNotUnit);

  auto nan = base;
  nan.values[1] = std::nan("");
  EXPECT_EQ(validate_stored_vector(nan).error(), kNotUnit);

  auto other_fingerprint = base;
  other_fingerprint.fingerprint = embedding_fingerprint(space_of(3));
  EXPECT_EQ(validate_stored_vector(other_fingerprint).error(), kObsoleteContract);
  auto wrong_role = base;
  wrong_role.role = TaskRole::code_query;
  EXPECT_EQ(validate_stored_vector(wrong_role).error(), kObsoleteContract);
  auto short_values = base;
  short_values.values = {1};
  EXPECT_EQ(validate_stored_vector(short_values).error(), kObsoleteContract);
}

TEST(EmbeddingProviderBatch, PutsResultsInInputOrder) {
  using Results = std::vector<std::pair<std::uint64_t, std::vector<double>>>;
  const auto s = space_of(2);
  auto v = assemble_provider_batch(Results{{2, {0, 1}}, {0, {1, 0}}, {1, {3, 4}}}, 3, s, TaskRole::retrieval_document);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 3u);
  EXPECT_EQ((*v)[0].values, (std::vector<double>{1, 0}));
  EXPECT_EQ((*v)[1].values, (std::vector<double>{0.6, 0.8}));
  EXPECT_EQ((*v)[2].values, (std::vector<double>{0, 1}));

  auto err = [&](Results r, std::size_t count) {
    auto out = assemble_provider_batch(std::move(r), count, s, TaskRole::retrieval_document);
    return out ? std::string() : out.error();
  };
  EXPECT_EQ(err({{0, {1, 0}}, {0, {1, 0}}, {1, {1, 0}}}, 3), kBadIndices);
  EXPECT_EQ(err({{0, {1, 0}}, {1, {1, 0}}, {3, {1, 0}}}, 3), kBadIndices);
  EXPECT_EQ(err({{0, {1, 0}}, {1, {1, 0}}}, 3), kWrongCount);
  EXPECT_EQ(err({{0, {1, 0}}, {1, {1, 0, 0}}}, 2), kIncompatible);
  EXPECT_EQ(err({}, 0), "");
}

TEST(EmbeddingRecords, JsonFormsOfPartsInputsAndVectors) {
  EmbeddingInput in;
  in.parts = {InputPart::text("a"), InputPart::text("b", "t"), InputPart::image("i"), InputPart::audio("s", 1, 2),
              InputPart::video("v", 1, 2, std::numeric_limits<float>::infinity(), true)};
  in.role = TaskRole::code_query;
  EXPECT_EQ(json::dump(write_record(in)),
            R"({"parts":[{"kind":"text","content":"a","title":null},{"kind":"text","content":"b","title":"t"},)"
            R"({"kind":"image","source_id":"i"},{"kind":"audio","source_id":"s","start_ms":1,"end_ms":2},)"
            R"({"kind":"video","source_id":"v","start_ms":1,"end_ms":2,"frames_per_second":null,"include_audio":true}],)"
            R"("role":"code_query"})");

  in.parts.back().frames_per_second = 0.5f;
  auto back = read_record<EmbeddingInput>(write_record(in));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, in);

  // Part readers ignore unknown keys, and a title may be left out; the input refuses other keys.
  auto part = read_record_text<InputPart>(R"({"content":"x","extra":1,"kind":"text"})");
  ASSERT_TRUE(part);
  EXPECT_EQ(*part, InputPart::text("x"));
  EXPECT_FALSE(read_record_text<InputPart>(R"({"kind":"audio","source_id":"s","start_ms":1})"));
  EXPECT_FALSE(read_record_text<InputPart>(R"({"kind":"sound","source_id":"s"})"));
  EXPECT_FALSE(read_record_text<EmbeddingInput>(R"({"parts":[],"role":"similarity","x":1})"));
  EXPECT_FALSE(read_record_text<EmbeddingInput>(R"({"parts":[],"role":"Similarity"})"));

  EmbeddingVector v;
  v.values = {0.5, std::nan(""), -1.0};
  v.space = space_of(3);
  v.space.backend = "";
  v.fingerprint = "f";
  v.role = TaskRole::similarity;
  EXPECT_EQ(json::dump(write_record(v)),
            R"({"values":[0.5,null,-1.0],"space":{"contractVersion":1,"backend":"","model":"m","modelRevision":"",)"
            R"("artifactSha256":"","tokenizerRevision":"","preprocessing":"","poolingProjection":"",)"
            R"("taskFamily":"search-v1","dimensions":3,"normalization":""},"fingerprint":"f","role":"similarity"})");
  EXPECT_FALSE(read_record_text<EmbeddingSpace>(R"({"contractVersion":1})"));
}

}  // namespace
}  // namespace cvn::retrieval
