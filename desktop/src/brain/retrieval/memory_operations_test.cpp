// retrieval_op and studio_asset_delete as the pages call them, on a real index
// file, with the stand-in runtime in the real worker and loopback servers for
// a remote embedding backend and the model host.
#include "brain/retrieval/memory_operations.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "brain/retrieval/index_calls.hpp"
#include "brain/retrieval/indexing.hpp"
#include "brain/agent/agent_turn.hpp"
#include "brain/retrieval/retrieval_hooks.hpp"
#include "brain/retrieval/retrieval_app_test_util.hpp"
#include "brain/retrieval/transcripts.hpp"
#include "cvn-retrieval/generations.hpp"
#include "cvn-retrieval/index_store.hpp"
#include "cvn-retrieval/jobs.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "support/http_test_server.hpp"
#include "support/run_sync.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::retrieval {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using test::RetrievalApp;
using cvn::test::eventually;
using cvn::test::ScriptedReply;

std::string words(std::size_t n, std::string_view word = "alpha") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += std::string(word) + std::to_string(i) + " ";
  return out;
}

std::string payload_text(std::string_view key, const std::string& text, std::string more = "") {
  bj::object o;
  o[key] = text;
  auto extra = json::parse("{" + more + "}").value().as_object();
  for (auto& [k, v] : extra) o[k] = v;
  return json::dump(o);
}

std::string add(RetrievalApp& a, const std::string& text, std::string more = "") {
  auto r = a.op("add", payload_text("text", text, std::move(more)));
  EXPECT_TRUE(r) << r.error();
  return r ? std::string(r->as_object().at("id").as_string()) : "";
}

bool job_in_state(RetrievalApp& a, std::string_view state) {
  auto job = a.first_job();
  return job.is_object() && job.as_object().at("state").as_string() == state;
}

std::int64_t job_int(RetrievalApp& a, std::string_view key) {
  auto job = a.first_job();
  return job.is_object() ? job.as_object().at(key).to_number<std::int64_t>() : -1;
}

std::size_t count(const std::vector<std::string>& v, std::string_view name) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), name));
}

// Chunk ids of every pending chunk with its body, in the order a job embeds.
std::vector<std::pair<std::string, std::string>> chunks_in_job_order(const fs::path& index) {
  SQLite::Database db(index.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "SELECT id, body FROM chunks ORDER BY id");
  std::vector<std::pair<std::string, std::string>> out;
  while (q.executeStep()) out.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
  return out;
}

// Replies to OpenAI-shaped embedding requests with one unit vector of four
// values per input, drawn from the input's length.
ScriptedReply openai_vectors(const cvn::test::RecordedRequest& r) {
  auto body = json::parse(r.body).value().as_object();
  bj::array data;
  std::size_t i = 0;
  for (const auto& input : body.at("input").as_array()) {
    bj::array values;
    for (std::size_t d = 0; d < 4; ++d) values.emplace_back(d == input.as_string().size() % 4 ? 1.0 : 0.25);
    data.push_back(bj::object{{"index", i++}, {"embedding", std::move(values)}});
  }
  return ScriptedReply::json(200, json::dump(bj::object{{"data", std::move(data)}}));
}

TEST(RetrievalCommand, RefusesUntrustedWindowsBeforeLookingForTheBrain) {
  host::HeadlessHost host;
  rt::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
  ui::CommandTable table;
  register_retrieval_commands(table);
  const auto run = [&](std::string label) {
    const auto& slot = table.slot(*context::command_index("retrieval_op"));
    auto f = boost::asio::co_spawn(
        runtime.executor(),
        slot.async(ui::CommandContext(host, runtime, std::move(label)),
                   ui::Payload(bj::object{{"op", "status"}})),
        boost::asio::use_future);
    auto r = f.get();
    return r ? std::string("ok") : r.error();
  };
  for (const char* label : {"tab-1", "desktop-control", "Main", ""}) EXPECT_EQ(run(label), kUntrustedWindow) << label;
  for (const char* label : {"main", "sidebar", "options"}) EXPECT_EQ(run(label), kBrainNotReady) << label;
}

TEST(RetrievalCommand, OperationNamesAreComparedExactly) {
  RetrievalApp a;
  for (const char* name : {"Status", "status ", "", "resume_all", "REBUILD"}) EXPECT_EQ(a.sentence(name), kUnknownOperation) << name;
  EXPECT_EQ(a.sentence("status"), "ok");
  EXPECT_EQ(a.op("status", "{}", "tab-2").error(), kUntrustedWindow);
}

TEST(RetrievalCommand, StatusOfAFreshInstallation) {
  RetrievalApp a({.runtime_present = false, .model_installed = false});
  auto s = a.status();
  EXPECT_EQ(json::dump(s["runtime"]),
            R"j({"state":"not_installed","done":0,"total":164626432,"error":"","installed":false,"canResume":false,)j"
            R"j("backgroundPaused":false,"capabilities":{"text":{"available":false,"reason":"This platform has not )j"
            R"j(passed native inference verification or its runtime is missing from the package"},"image":{"available":)j"
            R"j(false,"reason":"The installed and verified artifact is text-only; vision inference and preprocessing )j"
            R"j(have not been verified"},"audio":{"available":false,"reason":"Native audio embeddings are not )j"
            R"j(verified; existing speech-to-text and transcript retrieval remain available"},"video":{"available":)j"
            R"j(false,"reason":"Native frame/audio embedding and video sampling are not verified; transcript )j"
            R"j(timestamp search remains available"}},"model":"EmbeddingGemma 2 text (270M)","revision":)j"
            R"j("9be6e8b90982095dc05c2bd162e4b954ee4dbac7"})j");
  std::vector<std::string> keys;
  for (const auto& [k, v] : s) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"runtime", "localPreset", "embedding", "jobs", "sources", "employees",
                                            "companies"}));
  EXPECT_EQ(json::dump(s["localPreset"]), json::dump(brain::write_embedding_settings_json(
                                              brain::default_embedding_settings())));
  EXPECT_TRUE(s["companies"].as_array().empty());

  // A hand-copied model reads installed; a partial download can be resumed.
  a.install_model_file();
  std::ofstream(fs::path(a.model_file()).concat(".partial")) << "x";
  auto runtime = a.status()["runtime"].as_object();
  EXPECT_EQ(runtime["state"], "installed");
  EXPECT_EQ(runtime["installed"], true);
  EXPECT_EQ(runtime["canResume"], true);
}

TEST(RetrievalCommand, TextCapabilityFollowsTheRuntimeFile) {
  RetrievalApp a;
  auto text = a.status()["runtime"].as_object()["capabilities"].as_object()["text"].as_object();
  EXPECT_EQ(text["available"], true);
  EXPECT_EQ(text["reason"], bj::value(kTextAvailable));
}

TEST(RetrievalCommand, StoredPauseCountsOnlyAsTheBooleanTrue) {
  const struct {
    const char* stored;
    bool paused;
  } cases[] = {{"true", true}, {R"("true")", false}, {"1", false}, {"false", false}};
  for (const auto& c : cases) {
    RetrievalApp a({.start_service = false});
    a.store->set_storage_items("local", bj::object{{"embeddingIndexPaused", json::parse(c.stored).value()}});
    a.start();
    EXPECT_EQ(a.status()["runtime"].as_object()["backgroundPaused"], c.paused) << c.stored;
  }
}

TEST(RetrievalCommand, EmployeesAreTheProfilesWithoutTheBuiltInAgents) {
  RetrievalApp a;
  a.store->set_storage_items(
      "local", bj::object{{"agents", json::parse(R"([{"id":"a-1","name":"Researcher"},{"name":"Writer"}])").value()}});
  EXPECT_EQ(json::dump(a.status()["employees"]), R"([{"id":"a-1","name":"Researcher"},{"id":"writer","name":"Writer"}])");
}

TEST(RetrievalIndexing, AddIndexesTheSourceUntilItIsReady) {
  RetrievalApp a;
  a.set_backend("local");
  a.events();
  const std::string id = add(a, words(200));
  ASSERT_TRUE(eventually([&] { return job_in_state(a, "completed"); }));
  const auto chunks = chunks_in_job_order(a.service->index_path()).size();
  ASSERT_GT(chunks, 2u);
  auto s = a.status();
  const auto& source = s["sources"].as_array().at(0).as_object();
  EXPECT_EQ(source.at("id"), bj::value(id));
  EXPECT_EQ(source.at("kind"), "document");
  EXPECT_EQ(source.at("title"), "Saved document");
  EXPECT_EQ(source.at("indexingStatus"), "ready");
  const auto& job = s["jobs"].as_array().at(0).as_object();
  EXPECT_EQ(job.at("done"), static_cast<std::int64_t>(chunks));
  EXPECT_EQ(job.at("total"), static_cast<std::int64_t>(chunks));
  EXPECT_EQ(job.at("owner"), "personal");
  EXPECT_TRUE(job.at("id").as_string().starts_with("index:personal:"));
  // One change a chunk and one when the job lets go; the last follows the
  // job's "completed" row, so it may still be on its way.
  std::size_t changes = 0;
  EXPECT_TRUE(eventually([&] {
    changes += count(a.events(), "retrieval-index-changed");
    return changes == chunks + 1;
  })) << changes;

  auto hits = a.op("search", R"({"query":"alpha12"})");
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(hits->as_object().at("mode"), "hybrid");
  EXPECT_TRUE(hits->as_object().at("error").is_null());
  EXPECT_FALSE(hits->as_object().at("hits").as_array().empty());
}

TEST(RetrievalIndexing, AddKeepsItsTitleRulesAndStartsNoJobWhenItCannot) {
  RetrievalApp a;
  a.set_backend("openai", "", R"("keys":{"openai":"K"})");
  add(a, "first text", R"("title":42,"code":"yes")");
  add(a, "second text", R"("title":"","code":true)");
  auto s = a.status();
  std::map<std::string, std::string> kinds;
  for (const auto& src : s["sources"].as_array())
    kinds[std::string(src.as_object().at("title").as_string())] = src.as_object().at("kind").as_string();
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"Saved document", "document"}, {"", "code"}}));
  EXPECT_TRUE(s["jobs"].as_array().empty());
  EXPECT_EQ(a.sentence("add", R"({"text":"  "})"), "Add text to save.");
}

TEST(RetrievalIndexing, PauseDuringABatchThenResumeKeepsWhatWasDone) {
  RetrievalApp a;
  a.set_backend("local");
  ASSERT_EQ(a.sentence("pause"), "ok");
  for (int i = 0; i < 5; ++i) add(a, "plain source number " + std::to_string(i));
  const std::string stuck = add(a, "this one [[standin:hang]] never ends");
  const auto order = chunks_in_job_order(a.service->index_path());
  ASSERT_EQ(order.size(), 6u);
  std::int64_t before_hang = 0;
  while (order[static_cast<std::size_t>(before_hang)].second.find("hang") == std::string::npos) ++before_hang;

  auto resumed = a.op("resume");
  ASSERT_TRUE(resumed) << resumed.error();
  ASSERT_EQ(resumed->as_object().at("jobs").as_array().size(), 1u);
  EXPECT_FALSE(a.status()["runtime"].as_object()["backgroundPaused"].as_bool());
  // The job has embedded every chunk before the one that hangs and waits on it.
  ASSERT_TRUE(eventually([&] { return job_int(a, "done") == before_hang; }));
  ASSERT_EQ(a.sentence("pause"), "ok");
  ASSERT_TRUE(eventually([&] { return job_in_state(a, "paused"); }));
  EXPECT_EQ(job_int(a, "done"), before_hang);

  ASSERT_EQ(a.sentence("delete", R"({"id":")" + stuck + R"("})"), "ok");
  ASSERT_TRUE(a.op("rebuild"));
  ASSERT_TRUE(eventually([&] { return job_in_state(a, "completed"); }));
  // Nothing embedded twice: five chunks in all, in the same generation.
  EXPECT_EQ(job_int(a, "done"), 5);
  EXPECT_EQ(job_int(a, "total"), 5);
}

TEST(RetrievalIndexing, AJobLeftRunningReadsPausedAfterARestart) {
  RetrievalApp a({.start_service = false});
  {
    fs::create_directories(a.data_folder() / "retrieval");
    auto store = retrieval_store_open(a.data_folder() / "retrieval" / "index.sqlite3");
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(upsert_job(**store, IndexJob{"index:personal:x", "personal", std::nullopt, "running", 3, 9, "", "c"}));
  }
  a.start();
  auto job = a.first_job().as_object();
  EXPECT_EQ(job.at("state"), "paused");
  EXPECT_EQ(job.at("error"), bj::value(kInterruptedJob));
  EXPECT_EQ(job.at("done"), 3);
}

TEST(RetrievalIndexing, ConfigureDuringAJobPausesStopsAndStores) {
  RetrievalApp a;
  a.set_backend("local");
  add(a, "this one [[standin:hang]] never ends");
  ASSERT_TRUE(eventually([&] { return job_in_state(a, "queued"); }));
  auto settings = brain::default_embedding_settings();
  settings.dimensions = 512;
  ASSERT_EQ(a.sentence("configure", json::dump(brain::write_embedding_settings_json(settings))), "ok");
  ASSERT_TRUE(eventually([&] { return job_in_state(a, "paused"); }));
  auto s = a.status();
  EXPECT_EQ(s["runtime"].as_object()["backgroundPaused"], true);
  EXPECT_EQ(s["embedding"].as_object()["dimensions"], 512);
  EXPECT_EQ(a.store->read_store_value("embeddingIndexPaused").value(), true);
  // The worker stopped: the next embedding starts a fresh one and answers.
  auto embedded = a.op("embed", R"({"texts":["after the pause"]})");
  EXPECT_TRUE(embedded) << embedded.error();
  // Other dimensions are another embedding space: another job.
  const std::string old_id(a.first_job().as_object().at("id").as_string());
  auto resumed = a.op("resume");
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_NE(resumed->as_object().at("jobs").as_array()[0].as_object().at("id"), bj::value(old_id));
}

TEST(RetrievalCommand, WorkerProgressStaysSilentWhileAnInstallationRuns) {
  RetrievalApp a;
  ASSERT_TRUE(a.service->begin_install());
  a.service->record_retrieval_progress("downloading", 5, kLocalModelSize, "");
  a.service->record_worker_progress("error", 0, 0, "worker failed");
  EXPECT_EQ(a.status()["runtime"].as_object()["state"], "downloading");
  EXPECT_EQ(a.event_payloads("retrieval-progress").size(), 1u);
  a.service->clear_install_slot();
  a.service->record_worker_progress("ready", 0, 0, "");
  EXPECT_EQ(a.status()["runtime"].as_object()["state"], "ready");
  EXPECT_EQ(a.event_payloads("retrieval-progress").size(), 2u);
}

TEST(RetrievalCommand, AfterShutdownTheSharedTokenIsCancelled) {
  RetrievalApp a;
  const auto before = a.service->current_embedding_cancel();
  ASSERT_EQ(a.sentence("pause"), "ok");
  EXPECT_FALSE(before.is_cancelled());  // pausing background work leaves interactive requests alone
  a.service->shutdown();
  EXPECT_TRUE(a.service->current_embedding_cancel().is_cancelled());
}

TEST(RetrievalIndexing, StartsThatCannotRunStillEndThePause) {
  RetrievalApp a({.model_installed = false});
  const struct {
    const char* backend;
    std::string answer;
  } cases[] = {
      {"keyword", "Keyword search needs no embedding index."},
      {"local", "Install the text model before rebuilding. Existing keyword search remains available."},
  };
  for (const auto& c : cases) {
    a.set_backend(c.backend);
    ASSERT_EQ(a.sentence("pause"), "ok");
    EXPECT_EQ(a.sentence("rebuild"), c.answer) << c.backend;
    EXPECT_EQ(a.status()["runtime"].as_object()["backgroundPaused"], false) << c.backend;
    EXPECT_EQ(a.store->read_store_value("embeddingIndexPaused").value(), false) << c.backend;
  }
}

TEST(RetrievalIndexing, PauseWhileWaitingForTheIndexLock) {
  RetrievalApp a;
  a.set_backend("local");
  ASSERT_EQ(a.sentence("pause"), "ok");
  add(a, "some text to index");
  auto held = a.service->index_lock()->try_lock();
  ASSERT_TRUE(held);
  auto first = a.op("resume");
  auto second = a.op("resume");
  ASSERT_TRUE(first && second);
  // One identity, started once.
  EXPECT_EQ(json::dump(first->as_object().at("jobs").as_array()[0].as_object().at("id")),
            json::dump(second->as_object().at("jobs").as_array()[0].as_object().at("id")));
  ASSERT_EQ(a.sentence("pause"), "ok");
  ASSERT_TRUE(eventually([&] { return job_in_state(a, "paused"); }));
  auto job = a.first_job().as_object();
  EXPECT_EQ(job.at("error"), bj::value(kPausedBeforeStart));
  EXPECT_TRUE(job.at("generation").is_null());
  EXPECT_EQ(job.at("done"), 0);
  EXPECT_EQ(a.status()["jobs"].as_array().size(), 1u);
}

TEST(RetrievalCommand, OperationsThatRefreshMemoryFirstStopAtItsFailure) {
  RetrievalApp a;
  std::vector<std::string> seen;
  RetrievalHooks hooks;
  hooks.refresh_memory_sources = [&seen](brain::Brain&) -> boost::asio::awaitable<Result<bool>> {
    // What the memory module reads from the operation's task scope.
    const auto space = rt::scope_value<agent::TurnMemorySpace>();
    const auto token = rt::scope_value<rt::CurrentCancelToken>();
    seen.push_back((space ? space->key : "(none)") + (token ? " with a token" : ""));
    co_return fail("The memory could not be read.");
  };
  brain::replace_hook_slot(*a.brain, hooks);
  const struct {
    const char* op;
    const char* payload;
    std::string answer;
  } cases[] = {
      {"status", R"({"refresh":"true"})", "ok"},
      {"status", R"({"refresh":true})", "The memory could not be read."},
      {"search", R"({"query":""})", "The memory could not be read."},
      {"preview", R"({})", "The memory could not be read."},
      {"resume", R"({})", "The memory could not be read."},
      {"rebuild", R"({})", "The memory could not be read."},
  };
  for (const auto& c : cases) EXPECT_EQ(a.sentence(c.op, c.payload), c.answer) << c.op << " " << c.payload;
  EXPECT_EQ(seen, std::vector<std::string>(5, "personal with a token"));
}

TEST(RetrievalCommand, ConfigureRefusesBeforeChangingAnything) {
  RetrievalApp a;
  auto answer = a.op("configure", "[1]");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Invalid embedding configuration: ")) << answer.error();
  auto settings = brain::default_embedding_settings();
  settings.threads = 9;
  EXPECT_NE(a.sentence("configure", json::dump(brain::write_embedding_settings_json(settings))), "ok");
  EXPECT_EQ(a.status()["runtime"].as_object()["backgroundPaused"], false);
}

TEST(RetrievalSearch, QueryChecks) {
  RetrievalApp a;
  a.set_backend("keyword");
  const struct {
    std::string payload;
    bool runs;
  } cases[] = {
      {payload_text("query", std::string(4096, 'q')), true},
      {payload_text("query", std::string(4097, 'q')), false},
      {R"({"query":""})", false},
      {R"({"query":" \t\u3000"})", false},
      {R"({"query":7})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    auto r = a.op("search", c.payload);
    EXPECT_EQ(bool(r), c.runs) << c.payload.substr(0, 40);
    if (!c.runs) {
      EXPECT_EQ(r.error(), "Enter a search of up to 4096 bytes.");
    }
  }
}

TEST(RetrievalSearch, KeywordBackendAnswersKeywordHitsWithTheRefusal) {
  RetrievalApp a;
  a.set_backend("keyword");
  add(a, "the quick brown fox");
  auto r = a.op("search", R"({"query":"brown fox"})");
  ASSERT_TRUE(r) << r.error();
  const auto& o = r->as_object();
  EXPECT_EQ(o.at("mode"), "keyword");
  EXPECT_EQ(o.at("error"), "Keyword search is selected.");
  ASSERT_EQ(o.at("hits").as_array().size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.at("hits").as_array()[0].as_object()) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"externalId", "sourceId", "chunkId", "owner", "kind", "title", "excerpt",
                                            "reference", "score", "keywordScore", "semanticScore", "mode",
                                            "contentHash", "allowRemoteReasoning"}));
}

TEST(RetrievalSearch, OverTheCandidateLimitAnswersKeywordHitsWithTheNotice) {
  RetrievalApp a;
  auto settings = brain::default_embedding_settings();
  settings.backend = brain::EmbeddingSettings::Backend::keyword;
  settings.max_candidates = 1;
  a.set_embedding(settings);
  add(a, "red apples");
  add(a, "green apples");
  auto r = a.op("search", R"({"query":"apples"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->as_object().at("mode"), "keyword");
  EXPECT_EQ(r->as_object().at("error"), bj::value(std::string("Keyword search is selected. ") + std::string(kExactIndexLimit)));
}

TEST(RetrievalSearch, CustomBackendOnALoopbackServerEmbedsForIndexAndQuery) {
  cvn::test::ScriptedHttpServer server;
  server.set_responder(openai_vectors);
  RetrievalApp a;
  a.set_backend("custom", server.url("/v1"));
  add(a, "notes about the garden");
  ASSERT_TRUE(a.op("rebuild"));
  ASSERT_TRUE(eventually([&] { return job_in_state(a, "completed"); }));
  const auto before = server.request_count();
  auto r = a.op("search", R"({"query":"garden"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->as_object().at("mode"), "hybrid");
  EXPECT_EQ(server.request_count(), before + 1);

  // With a code source the query is embedded a second time for code.
  add(a, "int main() { return 0; }", R"("code":true)");
  const auto with_code = server.request_count();
  ASSERT_TRUE(a.op("search", R"({"query":"garden"})"));
  EXPECT_EQ(server.request_count(), with_code + 2);
}

TEST(RetrievalCommand, EmbedChecksAndAnswer) {
  cvn::test::ScriptedHttpServer server;
  server.set_responder(openai_vectors);
  RetrievalApp a;
  a.set_backend("custom", server.url("/v1"));
  std::vector<std::string> ninety_six(96, "t");
  const auto texts = [](std::vector<std::string> v) {
    bj::array arr;
    for (auto& t : v) arr.emplace_back(t);
    return json::dump(bj::object{{"texts", std::move(arr)}});
  };
  auto many = ninety_six;
  many.push_back("t");
  // A number among more than 96 texts: the element check comes first.
  auto with_number = json::parse(texts(many)).value();
  with_number.as_object()["texts"].as_array()[1] = 1;
  const std::string number_among_many = json::dump(with_number);
  const struct {
    std::string payload;
    std::string answer;
  } cases[] = {
      {R"({"texts":"t"})", "Provide a text batch."},
      {R"({})", "Provide a text batch."},
      {R"({"texts":[]})", "Provide 1–96 text inputs."},
      {texts(many), "Provide 1–96 text inputs."},
      {number_among_many, "Each input must contain bounded text."},
      {R"({"texts":["a"," "]})", "Each input must contain bounded text."},
      {texts({std::string(65537, 'x')}), "Each input must contain bounded text."},
      {texts(ninety_six), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(a.sentence("embed", c.payload), c.answer) << c.payload.substr(0, 60);

  auto r = a.op("embed", R"({"texts":["one","three"],"taskType":"retrieval_query"})");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : r->as_object()) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"vectors", "model", "embeddings", "provider"}));
  EXPECT_EQ(r->as_object().at("vectors").as_array().size(), 2u);
  EXPECT_EQ(r->as_object().at("provider"), "custom");
  EXPECT_EQ(r->as_object().at("embeddings").as_array()[0].as_object().at("role"), "retrieval_document");
}

TEST(RetrievalSources, PreviewAndEditRules) {
  RetrievalApp a;
  a.set_backend("keyword");
  const std::string exact = add(a, std::string(15999, 'a') + "é");
  const std::string longer = add(a, std::string(16001, 'b'));
  auto p = a.op("preview", R"({"id":")" + exact + R"("})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->as_object().at("editable"), true);
  EXPECT_EQ(p->as_object().at("text").as_string().size(), 16001u);  // 16,000 characters
  std::vector<std::string> keys;
  for (const auto& [k, v] : p->as_object()) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "contentHash", "title", "text", "kind", "source", "owner", "editable"}));
  auto q = a.op("preview", R"({"id":")" + longer + R"("})");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->as_object().at("editable"), false);
  EXPECT_EQ(q->as_object().at("text").as_string().size(), 16000u);
  EXPECT_EQ(a.sentence("preview", R"({"id":"src_none"})"), kSourceGone);
  EXPECT_EQ(a.sentence("preview", "{}"), "Choose a source.");

  const std::string hash(p->as_object().at("contentHash").as_string());
  const struct {
    std::string payload;
    std::string answer;
  } edits[] = {
      {R"({"text":"x","contentHash":"h"})", "Choose a source."},
      {R"({"id":")" + exact + R"(","text":" ","contentHash":"h"})", "Add text to save."},
      {R"({"id":")" + exact + R"(","text":"new"})", "Refresh the source preview before editing."},
      {R"({"id":")" + exact + R"(","text":"new","contentHash":"stale"})", std::string(kSourceChanged)},
      {R"({"id":")" + exact + R"(","text":"new text","contentHash":")" + hash + R"("})", "ok"},
      {R"({"id":")" + exact + R"(","text":"again","contentHash":")" + hash + R"("})", std::string(kSourceChanged)},
  };
  for (const auto& e : edits) EXPECT_EQ(a.sentence("edit", e.payload), e.answer) << e.payload;
  auto after = a.op("preview", R"({"id":")" + exact + R"("})");
  EXPECT_EQ(after->as_object().at("text"), "new text");

  // A memory source is edited where it comes from.
  auto space = personal_memory_space();
  auto knowledge = new_source_record("personal", SourceKind::knowledge, "k1", "K", "known", {}, bj::object{});
  ASSERT_TRUE(cvn::test::run_sync(a.runtime, replace_memory_sources(a.service, space, {*knowledge})));
  EXPECT_EQ(a.sentence("edit", R"({"id":")" + knowledge->id + R"(","text":"x","contentHash":")" +
                                   knowledge->content_hash + R"("})"),
            kEditElsewhere);
}

TEST(RetrievalSources, ShareTargets) {
  RetrievalApp a;
  a.set_backend("keyword");
  a.store->set_storage_items("local", bj::object{{"agents", json::parse(R"([{"id":"a-1","name":"Researcher"}])").value()}});
  const std::string id = add(a, "shared text");
  const std::string src = R"({"id":")" + id + R"(",)";
  const struct {
    std::string payload;
    std::string answer;
  } cases[] = {
      {R"({"target":"employee:a-1","enabled":true})", "Choose a source."},
      {src + R"("enabled":true})", "Choose an employee or company."},
      {src + R"("target":"employee:","enabled":true})", "That employee is no longer registered."},
      {src + R"("target":"employee:nobody","enabled":true})", "That employee is no longer registered."},
      {src + R"("target":"employees:a-1","enabled":true})", "Sharing targets must come from the authorized local catalog."},
      {src + R"("target":"Company:acme","enabled":true})", "Sharing targets must come from the authorized local catalog."},
      {src + R"("target":"company:","enabled":true})", "That company is no longer active."},
      {src + R"("target":"company:acme","enabled":true})", "That company is no longer active."},
      {src + R"("target":"employee:a-1","enabled":true})", "ok"},
      {src + R"("target":"employee:researcher","enabled":true})", "That employee is no longer registered."},
  };
  for (const auto& c : cases) EXPECT_EQ(a.sentence("share", c.payload), c.answer) << c.payload;
  const auto grants = [&] { return json::dump(a.status()["sources"].as_array()[0].as_object().at("grants")); };
  EXPECT_EQ(grants(), R"(["employee:a-1"])");
  // Without `enabled` (or with anything but true) the grant is revoked.
  ASSERT_EQ(a.sentence("share", src + R"("target":"employee:a-1","enabled":"true"})"), "ok");
  EXPECT_EQ(grants(), "[]");
  ASSERT_EQ(a.sentence("remote_reasoning", src + R"("enabled":true})"), "ok");
  EXPECT_EQ(a.status()["sources"].as_array()[0].as_object().at("allowRemoteReasoning"), true);
}

TEST(RetrievalSources, DeletingAMemorySourceRemovesItsMemoryItem) {
  RetrievalApp a;
  a.set_backend("keyword");
  a.store->set_storage_items(
      "local",
      bj::object{{"memoryProfile@employee:bob",
                  json::parse(R"({"facts":[{"id":"f1","text":"likes tea"},{"id":"f2","text":"lives in Oslo"}]})")
                      .value()},
                 {"knowledge", json::parse(R"([{"id":"","text":"old"},{"id":"","text":"kept"}])").value()}});
  auto bob = employee_memory_space("bob", {});
  auto fact = new_source_record("employee:bob", SourceKind::fact, "f1", "Fact", "likes tea", {},
                                json::parse(R"({"id":"f1","text":"likes tea"})").value());
  auto knowledge = new_source_record("personal", SourceKind::knowledge, "k-old", "Knowledge", "old", {},
                                     json::parse(R"({"id":"","text":"old"})").value());
  ASSERT_TRUE(cvn::test::run_sync(a.runtime, replace_memory_sources(a.service, *bob, {*fact})));
  ASSERT_TRUE(cvn::test::run_sync(a.runtime, replace_memory_sources(a.service, personal_memory_space(), {*knowledge})));

  ASSERT_EQ(a.sentence("delete", R"({"id":")" + fact->id + R"("})"), "ok");
  EXPECT_EQ(json::dump(a.store->read_store_value("memoryProfile@employee:bob").value()),
            R"({"facts":[{"id":"f2","text":"lives in Oslo"}]})");
  ASSERT_EQ(a.sentence("delete", R"({"id":")" + knowledge->id + R"("})"), "ok");
  EXPECT_EQ(json::dump(a.store->read_store_value("knowledge").value()), R"([{"id":"","text":"kept"}])");
  EXPECT_EQ(a.sentence("delete", R"({"id":")" + fact->id + R"("})"), kSourceGone);
  EXPECT_EQ(a.sentence("delete", "{}"), "Choose a source.");
  EXPECT_TRUE(a.status()["sources"].as_array().empty());
}

TEST(RetrievalIndexing, RollbackReturnsToThePreviousGeneration) {
  RetrievalApp a;
  a.set_backend("local");
  EXPECT_EQ(a.sentence("rollback"), kNoPriorGeneration);
  add(a, "first version of the notes");
  ASSERT_TRUE(eventually([&] { return job_in_state(a, "completed"); }));
  const auto statuses = [&] {
    std::multiset<std::string> out;
    auto s = a.status();
    for (const auto& src : s["sources"].as_array())
      out.insert(std::string(src.as_object().at("indexingStatus").as_string()));
    return out;
  };
  add(a, "second text");
  ASSERT_TRUE(eventually([&] { return statuses() == std::multiset<std::string>{"ready", "ready"}; }));
  // The second source is ready once its vector is stored; the job goes on a
  // little longer, and the rollback waits for it to let go.
  ASSERT_TRUE(eventually([&] {
    auto job = a.first_job();
    return job.is_object() && job.as_object().at("state") == "completed" &&
           !a.service->job_running(std::string(job.as_object().at("id").as_string()));
  }));
  EXPECT_EQ(a.sentence("rollback"), "ok");
  // The second source has no vector in the earlier generation.
  EXPECT_EQ(statuses(), (std::multiset<std::string>{"keyword", "ready"}));
}

TEST(RetrievalIndexing, TheWatcherIndexesQueuedOwnersItKnows) {
  RetrievalApp a;
  a.set_backend("keyword");
  add(a, "waiting for an index");
  a.set_backend("local");
  a.service->queue_index_request("employee:nobody");
  a.service->queue_index_request("tamsel:acme");
  a.service->queue_index_request("personal");
  ASSERT_TRUE(eventually([&] { return job_in_state(a, "completed"); }));
  auto jobs = a.status()["jobs"].as_array();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].as_object().at("owner"), "personal");
}

TEST(RetrievalIndexing, TheIndexRequestSetHoldsAtMost256Owners) {
  // The watcher waits long after its wake-up, so the set is still whole here.
  RetrievalApp a({.watcher_wait = std::chrono::seconds(30)});
  for (int i = 0; i < 300; ++i) a.service->queue_index_request("employee:" + std::to_string(i));
  a.service->queue_index_request("employee:0");
  const auto taken = a.service->take_index_requests();
  EXPECT_EQ(taken.size(), kIndexQueueLimit);
  EXPECT_TRUE(taken.contains("employee:0"));
  EXPECT_FALSE(taken.contains("employee:299"));
}

TEST(RetrievalModel, InstallCancelAndRemove) {
  cvn::test::ScriptedHttpServer server;
  ScriptedReply model;
  model.headers.emplace_back("Content-Type", "application/octet-stream");
  model.file_body = ScriptedReply::FileBody{cvn::test::standin_model(), 0, kLocalModelSize};
  model.stall_before_head = std::chrono::milliseconds(300);
  server.enqueue(model);
  RetrievalApp a({.model_installed = false, .install_host = server.url("")});
  ASSERT_EQ(a.sentence("install"), "ok");
  EXPECT_EQ(a.sentence("install"), "A model installation is already running.");
  ASSERT_TRUE(eventually([&] { return !a.service->install_running(); }));
  auto runtime = a.status()["runtime"].as_object();
  EXPECT_EQ(runtime["state"], "installed");
  EXPECT_TRUE(fs::exists(a.model_file()));
  auto progress = a.event_payloads("retrieval-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().as_object().at("state"), "downloading");

  EXPECT_EQ(a.sentence("cancel_install"), "ok");
  std::ofstream(fs::path(a.model_file()).concat(".previous")) << "old";
  ASSERT_EQ(a.sentence("remove_model"), "ok");
  EXPECT_FALSE(fs::exists(a.model_file()));
  EXPECT_FALSE(fs::exists(fs::path(a.model_file()).concat(".previous")));
  EXPECT_EQ(a.status()["runtime"].as_object()["state"], "not_installed");
  // Nothing left to remove still answers.
  EXPECT_EQ(a.sentence("remove_model"), "ok");
}

TEST(RetrievalModel, CancelInstallStopsARunningDownload) {
  cvn::test::ScriptedHttpServer server;
  ScriptedReply stalled = ScriptedReply::text(200, "x");
  stalled.stall_before_head = std::chrono::seconds(20);
  server.enqueue(stalled);
  RetrievalApp a({.model_installed = false, .install_host = server.url("")});
  ASSERT_EQ(a.sentence("install"), "ok");
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_EQ(a.sentence("cancel_install"), "ok");
  ASSERT_TRUE(eventually([&] { return !a.service->install_running(); }));
  EXPECT_FALSE(fs::exists(a.model_file()));
}

TEST(StudioAssets, DeleteRemovesTheAssetsFilesAndTheirSources) {
  RetrievalApp a;
  a.set_backend("keyword");
  const std::string id = "0123456789abcdef";
  const std::string other = "fedcba9876543210";
  fs::create_directories(a.media->library_folder);
  for (const auto& name : {id + ".mp4", id + ".srt", id, id + ".a.b", other + ".mp4"})
    std::ofstream(a.media->library_folder / name) << "data";
  bj::value transcript = json::parse(R"({"spans":[{"from":0,"to":4,"segments":[["hello there",0,1]]}]})").value();
  ASSERT_TRUE(cvn::test::run_sync(a.runtime, index_transcript(a.brain, *a.media, id, "mp4", transcript)));
  ASSERT_EQ(a.status()["sources"].as_array().size(), 1u);

  const auto del = [&](std::string ids, std::string label = "main") {
    auto r = a.call("studio_asset_delete", bj::object{{"ids", json::parse(ids).value()}}, std::move(label));
    return r ? json::dump(*r) : r.error();
  };
  EXPECT_EQ(del(R"([")" + id + R"("])", "tab-1"), studio::kOwnWindowsOnly);
  EXPECT_EQ(del(R"([")" + id + R"(","0123456789ABCDEF"])"), kNotAssetId);
  EXPECT_TRUE(fs::exists(a.media->library_folder / (id + ".mp4")));
  EXPECT_EQ(del("[]"), R"({"ok":true,"deleted":0,"requested":0})");
  EXPECT_EQ(del(R"([")" + id + R"("])"), R"({"ok":true,"deleted":3,"requested":1})");
  EXPECT_TRUE(fs::exists(a.media->library_folder / (id + ".a.b")));
  EXPECT_TRUE(fs::exists(a.media->library_folder / (other + ".mp4")));
  EXPECT_TRUE(a.status()["sources"].as_array().empty());
}

TEST(StudioAssets, SyncTranscriptChecksItsArgumentsFirst) {
  RetrievalApp a;
  const struct {
    std::string payload;
    std::string answer;
  } cases[] = {
      {R"({"ext":"mp4"})", std::string(kChooseAsset)},
      {R"({"assetId":"0123456789abcdef"})", std::string(kExtensionMissing)},
      {R"({"assetId":"0123456789ABCDEF","ext":"mp4"})", std::string(kAssetUnavailable)},
      {R"({"assetId":"0123456789abcdef","ext":"exe"})", std::string(kAssetUnavailable)},
  };
  for (const auto& c : cases) EXPECT_EQ(a.sentence("sync_transcript", c.payload), c.answer) << c.payload;
}

// A media probe on PATH that reports a duration of 10 seconds, as ffprobe
// prints it.
class TenSecondProbe {
 public:
  TenSecondProbe() {
    const fs::path probe = dir_ / "ffprobe";
    std::ofstream(probe) << "#!/bin/sh\necho 10.000000\n";
    fs::permissions(probe, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_ = path ? path : "";
    ::setenv("PATH", (dir_.path().string() + ":" + old_).c_str(), 1);
  }
  ~TenSecondProbe() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  cvn::test::TempDir dir_;
  std::string old_;
};

TEST(StudioAssets, SyncTranscriptBoundsSpansByTheProbedDuration) {
  TenSecondProbe probe;
  RetrievalApp a;
  a.set_backend("keyword");
  const std::string id = "0123456789abcdef";
  fs::create_directories(a.media->library_folder);
  std::ofstream(a.media->library_folder / (id + ".mp4")) << "data";
  const auto sync = [&](std::string transcript) {
    return a.sentence("sync_transcript",
                      R"({"assetId":")" + id + R"(","ext":"mp4","transcript":)" + transcript + "}");
  };
  const struct {
    std::string transcript;
    std::string answer;
  } cases[] = {
      {R"({"spans":[{"from":0,"to":10.1,"segments":[["inside",0,1]]}]})", "ok"},
      {R"({"spans":[{"from":0,"to":10.11}]})", std::string(kOutsideAsset)},
      {R"({"spans":[{"from":2,"to":2}]})", std::string(kOutsideAsset)},
      {R"({"spans":[{"from":"1","to":2}]})", std::string(kRangeInvalid)},
      {R"({"spans":"none"})", std::string(kNeedSpans)},
      {R"({"spans":[]})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync(c.transcript), c.answer) << c.transcript;
  // Exactly at the size limit the transcript is read; one byte more is refused.
  std::string filler = R"({"spans":[],"pad":"")" "}";
  filler.insert(filler.size() - 2, std::string(kTranscriptLimit - filler.size(), 'p'));
  ASSERT_EQ(filler.size(), kTranscriptLimit);
  EXPECT_EQ(sync(filler), "ok");
  filler.insert(filler.size() - 2, "p");
  EXPECT_EQ(sync(filler), kTranscriptTooLarge);

  auto s = a.status();
  ASSERT_EQ(s["sources"].as_array().size(), 1u);
  EXPECT_EQ(s["sources"].as_array()[0].as_object().at("kind"), "studio_transcript");
  EXPECT_EQ(s["sources"].as_array()[0].as_object().at("externalId"), bj::value(id + ":0:1000"));
}

}  // namespace
}  // namespace cvn::retrieval
