#include "brain/retrieval/memory_operations.hpp"

#include <system_error>

#include "brain/agent/agent_turn.hpp"
#include "brain/brain.hpp"
#include "brain/providers/embed.hpp"
#include "brain/retrieval/index_calls.hpp"
#include "brain/retrieval/indexing.hpp"
#include "brain/retrieval/retrieval_hooks.hpp"
#include "brain/retrieval/transcripts.hpp"
#include "brain/retrieval/workspace_links.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "common/record.hpp"
#include "common/text.hpp"
#include "platform/host/app_states.hpp"
#include "platform/host/host.hpp"
#include "rt/blocking.hpp"
#include "rt/scope.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "store/json_store.hpp"
#include "store/storage_commands.hpp"
#include "studio/studio_media.hpp"
#include "ui/command_table.hpp"

namespace cvn::retrieval {

namespace asio = boost::asio;
namespace bj = boost::json;
namespace fs = std::filesystem;
using Backend = brain::EmbeddingSettings::Backend;
using Answer = Result<bj::value>;

namespace {

constexpr std::string_view kSearchQuery = "Enter a search of up to 4096 bytes.";
constexpr std::string_view kTextBatch = "Provide a text batch.";
constexpr std::string_view kBoundedText = "Each input must contain bounded text.";
constexpr std::string_view kBatchCount = "Provide 1–96 text inputs.";
constexpr std::string_view kAddText = "Add text to save.";
constexpr std::string_view kChooseSource = "Choose a source.";
constexpr std::string_view kRefreshPreview = "Refresh the source preview before editing.";
constexpr std::string_view kChooseTarget = "Choose an employee or company.";
constexpr std::string_view kEmployeeGone = "That employee is no longer registered.";
constexpr std::string_view kForeignTarget = "Sharing targets must come from the authorized local catalog.";
constexpr std::string_view kInstallRunning = "A model installation is already running.";
constexpr std::string_view kInstallStopping = "The installation is stopping. Retry removal shortly.";
constexpr std::string_view kInvalidConfig = "Invalid embedding configuration: ";

// What one operation works with.
struct Op {
  std::shared_ptr<brain::Brain> brain;
  Service service;
  host::Host* host = nullptr;
  const bj::object* payload = nullptr;

  const bj::value* member(std::string_view key) const { return payload ? payload->if_contains(key) : nullptr; }
  std::optional<std::string> string(std::string_view key) const {
    const auto* v = member(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
  }
  bool flag(std::string_view key) const {
    const auto* v = member(key);
    return v && v->is_bool() && v->get_bool();
  }
};

bj::value ok_answer() { return bj::object{{"ok", true}}; }

bool non_blank(std::string_view s) { return !common::trim_unicode(s, common::InvalidBytes::keep).empty(); }

bool engine_installed(RetrievalService& s) {
  const auto engine = s.describe_retrieval_engine();
  const auto* installed = engine.if_contains("installed");
  return installed && installed->is_bool() && installed->get_bool();
}

Result<brain::EmbeddingSettings> read_settings(brain::Brain& b) { return brain::read_embedding_settings(b.store()); }

rt::CancelToken scope_cancel() {
  if (auto t = rt::scope_value<rt::CurrentCancelToken>()) return *t;
  return {};
}

asio::awaitable<Status> refresh_first(const Op& op) {
  auto refresh = refresh_memory_sources(op.brain, personal_memory_space());
  auto r = co_await std::move(refresh);
  if (!r) co_return fail(std::move(r).error());
  co_return ok();
}

bj::value source_row(const SourceSummary& s, const std::vector<std::string>& grants) {
  bj::object o;
  o["id"] = s.id;
  o["externalId"] = s.external_id;
  o["contentHash"] = s.content_hash;
  o["owner"] = s.owner;
  o["kind"] = write_record(s.kind);
  o["title"] = s.title;
  o["source"] = write_record(s.reference);
  o["allowRemoteReasoning"] = s.remote_reasoning;
  o["approved"] = s.approved;
  bj::array g;
  for (const auto& p : grants) g.emplace_back(p);
  o["grants"] = std::move(g);
  o["indexingStatus"] = s.status;
  o["indexFingerprint"] = s.fingerprint ? bj::value(*s.fingerprint) : bj::value(nullptr);
  return o;
}

// ---- status, search, embed

asio::awaitable<Answer> op_status(Op op) {
  if (op.flag("refresh"))
    if (auto st = co_await refresh_first(op); !st) co_return fail(std::move(st).error());
  auto jobs_call = read_jobs(op.service, local_owner_space());
  auto jobs = co_await std::move(jobs_call);
  if (!jobs) co_return fail(std::move(jobs).error());
  auto listing_call = list_index_sources(op.service, local_owner_space());
  auto listing = co_await std::move(listing_call);
  if (!listing) co_return fail(std::move(listing).error());
  bj::array sources;
  for (const auto& s : *listing) {
    auto grants_call = read_source_grants(op.service, s.id);
    auto grants = co_await std::move(grants_call);
    if (!grants) co_return fail(std::move(grants).error());
    sources.push_back(source_row(s, *grants));
  }
  bj::array employees;
  for (const auto& a : agent_identities(*op.brain))
    if (!a.built_in) employees.push_back(bj::object{{"id", a.id}, {"name", a.name}});
  auto companies_call = load_tamsel_companies(*op.brain);
  auto companies = co_await std::move(companies_call);
  if (!companies) co_return fail(std::move(companies).error());
  bj::array company_list;
  for (const auto& c : *companies)
    if (c.status == CompanyEntry::Status::active) company_list.push_back(bj::object{{"id", c.id}, {"name", c.name}});
  auto settings = read_settings(*op.brain);
  if (!settings) co_return fail(std::move(settings).error());
  bj::object answer;
  answer["runtime"] = op.service->describe_retrieval_engine();
  answer["localPreset"] = brain::write_embedding_settings_json(brain::default_embedding_settings());
  answer["embedding"] = brain::write_embedding_settings_json(*settings);
  bj::array job_list;
  for (const auto& j : *jobs) job_list.push_back(write_record(j));
  answer["jobs"] = std::move(job_list);
  answer["sources"] = std::move(sources);
  answer["employees"] = std::move(employees);
  answer["companies"] = std::move(company_list);
  co_return answer;
}

asio::awaitable<Answer> op_search(Op op) {
  if (auto st = co_await refresh_first(op); !st) co_return fail(std::move(st).error());
  auto query = op.string("query");
  if (!query || !non_blank(*query) || query->size() > kMaxQueryBytes) co_return fail(std::string(kSearchQuery));
  const rt::CancelToken cancel = scope_cancel();
  std::vector<EmbeddingVector> vectors;
  std::optional<std::string> error;
  {
    auto embed = providers::embed_texts(op.brain, {*query}, "RETRIEVAL_QUERY", cancel);
    auto batch = co_await std::move(embed);
    if (batch)
      vectors = std::move(batch->vectors);
    else
      error = batch.is_cancelled() ? std::string(kRequestCancelled) : batch.failure();
  }
  auto settings = read_settings(*op.brain);
  if (!settings) co_return fail(std::move(settings).error());
  auto listing_call = list_index_sources(op.service, local_owner_space());
  auto listing = co_await std::move(listing_call);
  if (!listing) co_return fail(std::move(listing).error());
  bool has_code = false;
  for (const auto& s : *listing) has_code = has_code || s.kind == SourceKind::code;
  if (has_code && settings->backend == Backend::local) {
    EmbeddingInput input;
    input.parts.push_back(InputPart::text(*query));
    input.role = TaskRole::code_query;
    auto code = op.service->local().embed_local(std::move(input), *settings, cancel, false);
    if (auto v = co_await std::move(code)) vectors.push_back(std::move(*v));
  } else if (has_code && settings->backend != Backend::keyword) {
    auto code = providers::embed_texts(op.brain, {*query}, "CODE_RETRIEVAL_QUERY", cancel);
    auto batch = co_await std::move(code);
    if (batch && !batch->vectors.empty()) vectors.push_back(std::move(batch->vectors.front()));
  }
  auto search_call = search_index(op.service, local_owner_space(), *query, std::move(vectors), 20);
  auto found = co_await std::move(search_call);
  if (!found) co_return fail(std::move(found).error());
  bool hybrid = false;
  bj::array hits;
  for (const auto& h : found->hits) {
    hybrid = hybrid || h.semantic_score.has_value();
    hits.push_back(write_record(h));
  }
  // Over the candidate limit the hits are keyword hits and the notice says why.
  if (found->notice) error = error ? *error + " " + *found->notice : *found->notice;
  bj::object answer;
  answer["hits"] = std::move(hits);
  answer["mode"] = hybrid ? "hybrid" : "keyword";
  answer["error"] = error ? bj::value(*error) : bj::value(nullptr);
  co_return answer;
}

asio::awaitable<Answer> op_embed(Op op) {
  const auto* texts = op.member("texts");
  if (!texts || !texts->is_array()) co_return fail(std::string(kTextBatch));
  std::vector<std::string> batch;
  for (const auto& t : texts->get_array()) {
    if (!t.is_string() || !non_blank(t.get_string()) || t.get_string().size() > 65536)
      co_return fail(std::string(kBoundedText));
    batch.emplace_back(t.get_string());
  }
  if (batch.empty() || batch.size() > 96) co_return fail(std::string(kBatchCount));
  const auto task = op.string("taskType");
  const std::string task_type = task && *task == "RETRIEVAL_QUERY" ? "RETRIEVAL_QUERY" : "RETRIEVAL_DOCUMENT";
  auto embed = providers::embed_texts(op.brain, std::move(batch), task_type, scope_cancel());
  auto result = co_await std::move(embed);
  if (result.is_cancelled()) co_return fail(std::string(kRequestCancelled));
  if (!result) co_return fail(result.failure());
  auto settings = read_settings(*op.brain);
  if (!settings) co_return fail(std::move(settings).error());
  bj::array vectors, embeddings;
  for (const auto& values : result->value_lists) {
    bj::array a;
    for (double d : values) a.emplace_back(d);
    vectors.push_back(std::move(a));
  }
  for (const auto& v : result->vectors) embeddings.push_back(write_record(v));
  bj::object answer;
  answer["vectors"] = std::move(vectors);
  answer["model"] = result->settings_model;
  answer["embeddings"] = std::move(embeddings);
  answer["provider"] = write_record(settings->backend);
  co_return answer;
}

// ---- sources

asio::awaitable<Answer> op_add(Op op) {
  auto text = op.string("text");
  if (!text || !non_blank(*text)) co_return fail(std::string(kAddText));
  auto title = op.string("title");
  const SourceKind kind = op.flag("code") ? SourceKind::code : SourceKind::document;
  const std::string chosen_title = title ? *title : "Saved document";
  bj::object original;
  original["text"] = *text;
  original["title"] = chosen_title;
  const MemorySpace space = personal_memory_space();
  auto record = new_source_record(space.owner, kind, "import-" + common::random_string(16), chosen_title, *text, SourceRef{},
                                  std::move(original));
  if (!record) co_return fail(std::move(record).error());
  const std::string id = record->id;
  auto save = save_imported_source(op.service, space, std::move(*record));
  if (auto saved = co_await std::move(save); !saved) co_return fail(std::move(saved).error());
  if (!op.service->paused()) {
    auto settings = read_settings(*op.brain);
    if (!settings) co_return fail(std::move(settings).error());
    if (settings->backend == Backend::local && engine_installed(*op.service)) {
      auto again = read_settings(*op.brain);
      if (again) {
        auto start = start_index_job(op.service, space, *again);
        (void)co_await std::move(start);
      }
    }
  }
  co_return bj::object{{"ok", true}, {"id", id}};
}

asio::awaitable<Answer> op_edit(Op op) {
  auto id = op.string("id");
  if (!id) co_return fail(std::string(kChooseSource));
  auto text = op.string("text");
  if (!text || !non_blank(*text)) co_return fail(std::string(kAddText));
  auto hash = op.string("contentHash");
  if (!hash) co_return fail(std::string(kRefreshPreview));
  auto save = save_source_edit(op.service, *id, *hash, *text);
  auto edited = co_await std::move(save);
  if (!edited) co_return fail(std::move(edited).error());
  if (const auto* owner = edited->if_contains("owner"); owner && owner->is_string())
    op.service->queue_index_request(owner->get_string());
  co_return bj::value(std::move(*edited));
}

asio::awaitable<Answer> op_preview(Op op) {
  if (auto st = co_await refresh_first(op); !st) co_return fail(std::move(st).error());
  auto id = op.string("id");
  if (!id) co_return fail(std::string(kChooseSource));
  auto read = read_source_preview(op.service, *id);
  auto preview = co_await std::move(read);
  if (!preview) co_return fail(std::move(preview).error());
  co_return bj::value(std::move(*preview));
}

std::optional<std::string_view> memory_list_key(SourceKind kind) {
  switch (kind) {
    case SourceKind::knowledge:
      return "knowledge";
    case SourceKind::episode:
      return "memoryEpisodes";
    case SourceKind::skill:
      return "memorySkills";
    case SourceKind::fact:
      return "memoryProfile";
    default:
      return std::nullopt;
  }
}

// Removes the memory item a source mirrors, under the store's lock.
void remove_memory_item(store::JsonStore& store, const std::string& key, std::string_view list_key,
                        const std::string& id, const bj::value& original) {
  auto changes = store.update_local_raw(key, [&](const bj::value* stored) -> std::optional<bj::value> {
    bj::value value = stored ? *stored : bj::value(nullptr);
    bj::value* list = &value;
    if (list_key == "memoryProfile") {
      auto* o = value.if_object();
      list = o ? o->if_contains("facts") : nullptr;
    }
    if (auto* items = list ? list->if_array() : nullptr) {
      for (auto it = items->begin(); it != items->end(); ++it) {
        const auto* item = it->if_object();
        const auto* item_id = item ? item->if_contains("id") : nullptr;
        const bool has_id = item_id && item_id->is_string() && !item_id->get_string().empty();
        const bool match = (item_id && item_id->is_string() && item_id->get_string() == id) ||
                           (!has_id && json::deep_equal(*it, original));
        if (match) {
          items->erase(it);
          break;
        }
      }
    }
    return value;
  });
  store.flush_store_now();
  store::emit_storage_changed(store, "local", std::move(changes));
}

asio::awaitable<Answer> op_delete(Op op) {
  auto id = op.string("id");
  if (!id) co_return fail(std::string(kChooseSource));
  auto read = read_source_for_deletion(op.service, *id);
  auto found = co_await std::move(read);
  if (!found) co_return fail(std::move(found).error());
  if (!*found) co_return fail(std::string(kSourceGone));
  const SourceRecord& source = **found;
  if (auto list_key = memory_list_key(source.kind)) {
    std::string key(*list_key);
    if (source.owner != "personal") key += "@" + source.owner;
    remove_memory_item(op.brain->store(), key, *list_key, source.external_id, source.original);
  }
  auto del = delete_local_source(op.service, *id);
  if (auto deleted = co_await std::move(del); !deleted) co_return fail(std::move(deleted).error());
  co_return ok_answer();
}

asio::awaitable<Answer> op_share(Op op) {
  auto id = op.string("id");
  if (!id) co_return fail(std::string(kChooseSource));
  const bool enabled = op.flag("enabled");
  auto target = op.string("target");
  if (!target) co_return fail(std::string(kChooseTarget));
  if (target->size() > 8 && target->starts_with("employee:")) {
    const std::string_view wanted = std::string_view(*target).substr(9);
    bool known = false;
    for (const auto& a : agent_identities(*op.brain)) known = known || a.id == wanted;
    if (!known) co_return fail(std::string(kEmployeeGone));
  } else if (target->starts_with("company:")) {
    auto load = load_tamsel_companies(*op.brain);
    auto companies = co_await std::move(load);
    if (!companies) co_return fail(std::move(companies).error());
    const std::string_view wanted = std::string_view(*target).substr(8);
    bool active = false;
    for (const auto& c : *companies) active = active || (c.id == wanted && c.status == CompanyEntry::Status::active);
    if (!active) co_return fail(std::string(kCompanyInactive));
  } else {
    co_return fail(std::string(kForeignTarget));
  }
  auto grant = set_source_grant_for(op.service, *id, *target, enabled);
  if (auto granted = co_await std::move(grant); !granted) co_return fail(std::move(granted).error());
  co_return ok_answer();
}

asio::awaitable<Answer> op_remote_reasoning(Op op) {
  auto id = op.string("id");
  if (!id) co_return fail(std::string(kChooseSource));
  auto set = set_source_remote_reasoning(op.service, *id, op.flag("enabled"));
  if (auto r = co_await std::move(set); !r) co_return fail(std::move(r).error());
  co_return ok_answer();
}

asio::awaitable<Answer> op_sync_transcript(Op op) {
  auto asset = op.string("assetId");
  if (!asset) co_return fail(std::string(kChooseAsset));
  auto ext = op.string("ext");
  if (!ext) co_return fail(std::string(kExtensionMissing));
  auto media = op.host ? op.host->states().get<studio::StudioMedia>() : nullptr;
  if (!media) co_return fail(std::string(kLibraryNotReady));
  auto path = resolve_asset_path(*media, *asset, *ext);
  if (!path) co_return fail(std::move(path).error());
  auto probe = rt::run_blocking(op.brain->runtime(), [p = *path] { return studio::probe_media_duration(p); });
  auto duration = co_await std::move(probe);
  if (!duration) co_return fail(std::move(duration).error());
  const auto* t = op.member("transcript");
  const bj::value transcript = t ? *t : bj::value(nullptr);
  if (json::dump(transcript).size() > kTranscriptLimit) co_return fail(std::string(kTranscriptTooLarge));
  if (auto st = check_transcript_spans(transcript, *duration); !st) co_return fail(std::move(st).error());
  auto index = index_transcript(op.brain, *media, *asset, *ext, transcript);
  if (auto st = co_await std::move(index); !st) co_return fail(std::move(st).error());
  co_return ok_answer();
}

// ---- configuration and the local model

asio::awaitable<Answer> op_configure(Op op, const bj::value& payload) {
  auto parsed = brain::embedding_settings_from_value(payload);
  if (!parsed) co_return fail(std::string(kInvalidConfig) + parsed.error());
  if (auto v = brain::validate_embedding_settings(*parsed); !v) co_return fail(std::move(v).error());
  pause_retrieval_indexing(*op.service);
  auto stop = op.service->local().stop_local_embedding();
  if (auto st = co_await std::move(stop); !st) co_return fail(std::move(st).error());
  store::JsonStore& store = op.brain->store();
  auto changes = store.update_local_raw("settings", [&](const bj::value* stored) -> std::optional<bj::value> {
    bj::object settings = stored && stored->is_object() ? stored->get_object() : bj::object{};
    settings["embedding"] = brain::write_embedding_settings_json(*parsed);
    return bj::value(std::move(settings));
  });
  store.flush_store_now();
  store::emit_storage_changed(store, "local", std::move(changes));
  co_return ok_answer();
}

asio::awaitable<Answer> op_install(Op op) {
  auto token = op.service->begin_install();
  if (!token) co_return fail(std::string(kInstallRunning));
  op.service->record_retrieval_progress("downloading", 0, kLocalModelSize, "");
  std::weak_ptr<RetrievalService> weak = op.service;
  ModelInstallLinks links;
  links.models_folder = op.service->models_folder();
  links.record_progress = [weak](std::string_view state, std::uint64_t done, std::uint64_t total,
                                 std::string_view error) {
    if (auto s = weak.lock()) s->record_retrieval_progress(state, done, total, error);
  };
  links.stop_worker = [weak]() -> asio::awaitable<Status> {
    auto s = weak.lock();
    if (!s) co_return ok();
    auto stop = s->local().stop_local_embedding();
    co_return co_await std::move(stop);
  };
  links.clear_install_slot = [weak] {
    if (auto s = weak.lock()) s->clear_install_slot();
  };
  rt::spawn(op.service->runtime(), install_embedding_model(std::move(links), op.service->settings().install, *token),
            "model installation");
  co_return ok_answer();
}

asio::awaitable<Answer> op_remove_model(Op op) {
  RetrievalService& s = *op.service;
  s.cancel_model_install();
  s.cancel_running_jobs();
  for (int i = 0; i < s.settings().remove_waits && s.install_running(); ++i) co_await rt::sleep(s.settings().remove_wait);
  if (s.install_running()) co_return fail(std::string(kInstallStopping));
  auto stop = s.local().stop_local_embedding();
  if (auto st = co_await std::move(stop); !st) co_return fail(std::move(st).error());
  const fs::path model = s.model_path();
  for (const fs::path& p : {model, fs::path(model).concat(".partial"), fs::path(model).concat(".previous")}) {
    std::error_code ec;
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory) co_return fail(ec.message());
  }
  s.record_retrieval_progress("not_installed", 0, kLocalModelSize, "");
  co_return ok_answer();
}

asio::awaitable<Answer> op_resume(Op op) {
  if (auto st = co_await refresh_first(op); !st) co_return fail(std::move(st).error());
  auto settings = read_settings(*op.brain);
  if (!settings) co_return fail(std::move(settings).error());
  auto start = start_index_job(op.service, local_owner_space(), *settings);
  auto personal = co_await std::move(start);
  if (!personal) co_return fail(std::move(personal).error());
  std::vector<StartedJob> started = std::move(*personal);
  if (auto companies = loaded_tamsel_companies(*op.brain)) {
    for (const auto& c : *companies) {
      if (c.status == CompanyEntry::Status::archived) continue;
      auto space = company_recall_scope(c.id);
      if (!space) continue;
      auto again = read_settings(*op.brain);
      if (!again) co_return fail(std::move(again).error());
      auto company_start = start_index_job(op.service, *space, *again);
      if (auto more = co_await std::move(company_start))
        started.insert(started.end(), more->begin(), more->end());
    }
  }
  // The rows of the started jobs in the order started; a job whose task has
  // not written its row yet reads as queued.
  auto jobs_call = read_jobs(op.service, local_owner_space());
  auto jobs = co_await std::move(jobs_call);
  bj::array out;
  for (const auto& job : started) {
    IndexJob row{job.id, job.owner, std::nullopt, "queued", 0, 0, "", ""};
    if (jobs)
      for (const auto& j : *jobs)
        if (j.id == job.id) row = j;
    out.push_back(write_record(row));
  }
  co_return bj::object{{"jobs", std::move(out)}};
}

asio::awaitable<Answer> op_rollback(Op op) {
  auto roll = rollback_active_generation(op.service, personal_memory_space());
  if (auto r = co_await std::move(roll); !r) co_return fail(std::move(r).error());
  co_return ok_answer();
}

asio::awaitable<Answer> dispatch(std::string op_name, std::shared_ptr<brain::Brain> brain, Service service,
                                 host::Host* host, bj::value payload) {
  const Op op{std::move(brain), std::move(service), host, payload.if_object()};
  if (op_name == "status") co_return co_await op_status(op);
  if (op_name == "search") co_return co_await op_search(op);
  if (op_name == "embed") co_return co_await op_embed(op);
  if (op_name == "add") co_return co_await op_add(op);
  if (op_name == "edit") co_return co_await op_edit(op);
  if (op_name == "preview") co_return co_await op_preview(op);
  if (op_name == "delete") co_return co_await op_delete(op);
  if (op_name == "share") co_return co_await op_share(op);
  if (op_name == "remote_reasoning") co_return co_await op_remote_reasoning(op);
  if (op_name == "sync_transcript") co_return co_await op_sync_transcript(op);
  if (op_name == "configure") co_return co_await op_configure(op, payload);
  if (op_name == "install") co_return co_await op_install(op);
  if (op_name == "cancel_install") {
    op.service->cancel_model_install();
    co_return ok_answer();
  }
  if (op_name == "remove_model") co_return co_await op_remove_model(op);
  if (op_name == "pause") {
    mark_indexing_paused(*op.service);
    co_return ok_answer();
  }
  if (op_name == "resume" || op_name == "rebuild") co_return co_await op_resume(op);
  if (op_name == "rollback") co_return co_await op_rollback(op);
  co_return fail(std::string(kUnknownOperation));
}

bool trusted_label(std::string_view label) { return label == "main" || label == "sidebar" || label == "options"; }

asio::awaitable<Answer> studio_asset_delete(const ui::CommandContext& cx, bj::array ids) {
  if (auto st = studio::require_own_window(cx.webview()); !st) co_return fail(std::move(st).error());
  std::vector<std::string> wanted;
  for (const auto& v : ids) {
    if (!v.is_string() || !studio::is_asset_id(v.get_string())) co_return fail(std::string(kNotAssetId));
    wanted.emplace_back(v.get_string());
  }
  std::uint64_t deleted = 0;
  if (auto media = cx.host().states().get<studio::StudioMedia>()) {
    auto remove = rt::run_blocking(cx.runtime(), [folder = media->library_folder, wanted] {
      std::uint64_t n = 0;
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        const std::string stem = it->path().stem().string();
        bool match = false;
        for (const auto& id : wanted) match = match || stem == id;
        std::error_code re;
        if (match && fs::remove(it->path(), re)) ++n;
      }
      return n;
    });
    deleted = co_await std::move(remove);
  }
  if (auto brain = brain::require_brain(cx.host().states()))
    if (auto service = retrieval_service(**brain)) {
      auto del = delete_asset_sources(service, wanted);
      if (auto r = co_await std::move(del); !r) co_return fail(std::move(r).error());
    }
  bj::object answer;
  answer["ok"] = true;
  answer["deleted"] = deleted;
  answer["requested"] = ids.size();
  co_return answer;
}

}  // namespace

asio::awaitable<Answer> handle_memory_operation(std::shared_ptr<brain::Brain> brain, host::Host* host, std::string op,
                                                bj::value payload) {
  auto service = retrieval_service(*brain);
  if (!service) co_return fail(std::string(kBrainNotReady));
  auto scope = rt::current_scope()
                   ->with<agent::TurnMemorySpace>(agent::MemorySpace{"personal", {}})
                   ->with<rt::CurrentCancelToken>(service->current_embedding_cancel());
  auto run = rt::within(std::move(scope), dispatch(std::move(op), std::move(brain), std::move(service), host,
                                                    std::move(payload)));
  co_return co_await std::move(run);
}

void register_retrieval_commands(ui::CommandTable& table) {
  table.add<"retrieval_op">(
      [](const ui::CommandContext& cx, std::string op, std::optional<bj::value> payload) -> asio::awaitable<Answer> {
        if (!trusted_label(cx.webview())) co_return fail(std::string(kUntrustedWindow));
        auto brain = brain::require_brain(cx.host().states());
        if (!brain) co_return fail(std::string(kBrainNotReady));
        auto run = handle_memory_operation(std::move(*brain), &cx.host(), std::move(op),
                                           payload ? std::move(*payload) : bj::value(nullptr));
        co_return co_await std::move(run);
      });
  table.add<"studio_asset_delete">(
      [](const ui::CommandContext& cx, bj::array ids) { return studio_asset_delete(cx, std::move(ids)); });
}

}  // namespace cvn::retrieval
