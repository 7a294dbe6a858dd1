#pragma once
// The retrieval service as the program builds it, for tests: a headless host
// with the main window and the application state (so events reach a page), a
// real store and data folder in a temporary folder, a brain, the service with
// the stand-in runtime as its resource and the stand-in program as its
// worker, and the command table holding retrieval_op and
// studio_asset_delete. Commands run as a page of a given label calls them.
#include <sys/stat.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "brain/brain.hpp"
#include "brain/retrieval/memory_operations.hpp"
#include "brain/retrieval/service.hpp"
#include "brain/settings/embedding_settings.hpp"
#include "common/json.hpp"
#include "platform/host/headless/headless_host.hpp"
#include "rt/runtime.hpp"
#include "studio/studio_media.hpp"
#include "support/embed_standin.hpp"
#include "support/eventually.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_state.hpp"
#include "ui/command_table.hpp"

namespace cvn::retrieval::test {

namespace bj = boost::json;
namespace fs = std::filesystem;

struct AppOptions {
  bool runtime_present = true;  // the stand-in library under the resource folder
  bool model_installed = true;  // the stand-in model in the models folder
  bool start_service = true;
  std::string install_host;     // the model download host
  std::chrono::milliseconds watcher_wait{20};
};

class RetrievalApp {
 public:
  explicit RetrievalApp(AppOptions options = {}) : options_(std::move(options)) {
    app = std::make_shared<ui::AppState>(files.dir.path(), store, "1.0.0", std::make_shared<ui::HostEventSink>(host));
    host.states().manage(app);
    host::WindowOptions w;
    w.label = "main";
    (void)host.create_window(std::move(w));
    brain::BrainContext c;
    c.store = store;
    c.runtime = &runtime;
    c.data_folder = data_folder();
    c.host = &host;
    brain = std::make_shared<brain::Brain>(std::move(c), nullptr);
    host.states().manage(brain);
    media = std::make_shared<studio::StudioMedia>(studio::make_studio_media(data_folder()));
    host.states().manage(media);
    if (options_.runtime_present) {
      fs::create_directories(resources / "embedding-runtime");
      fs::create_symlink(cvn::test::standin_runtime(), resources / "embedding-runtime" / "liblitert-lm.so");
    }
    if (options_.model_installed) install_model_file();
    register_retrieval_commands(table);
    if (options_.start_service) start();
  }

  ~RetrievalApp() {
    if (service) service->shutdown();
    runtime.stop();
  }

  void start() {
    RetrievalServiceSettings s;
    s.data_folder = data_folder();
    s.resource_folder = resources.path();
    s.local.worker_program = cvn::test::standin_program();
    s.local.recovery_window = std::chrono::milliseconds(0);
    s.install.download_host = options_.install_host;
    s.remove_wait = std::chrono::milliseconds(5);
    s.watcher_wait = options_.watcher_wait;
    auto started = start_retrieval_service(brain, s);
    if (!started) ADD_FAILURE() << started.error();
    service = started ? *started : nullptr;
  }

  fs::path data_folder() const { return files.dir / "appdata"; }
  fs::path models_folder() const { return data_folder() / "retrieval" / "models"; }
  fs::path model_file() const { return models_folder() / "embeddinggemma-2-text-270m.litertlm"; }
  void install_model_file() {
    fs::create_directories(models_folder());
    std::error_code ec;
    fs::create_symlink(cvn::test::standin_model(), model_file(), ec);
  }

  // The embedding record of `backend` in the stored settings, with further
  // members of the settings object.
  void set_embedding(brain::EmbeddingSettings e, std::string more = "") {
    auto settings = json::parse("{" + more + "}").value().as_object();
    settings["embedding"] = brain::write_embedding_settings_json(e);
    store->set_storage_items("local", bj::object{{"settings", std::move(settings)}});
  }
  void set_backend(std::string_view backend, std::string base_url = "", std::string more = "") {
    auto e = brain::default_embedding_settings();
    e.backend = *cvn::from_string<brain::EmbeddingSettings::Backend>(backend);
    if (backend != "local") {
      e.model = "embed-model";
      e.revision = "rev-1";
      e.dimensions = 4;
    }
    e.custom_base_url = std::move(base_url);
    set_embedding(e, std::move(more));
  }

  // A command as the page of `label` calls it.
  ui::Answer call(std::string_view name, bj::value args, std::string label = "main") {
    auto index = context::command_index(name);
    if (!index) return fail("no such command");
    const auto& slot = table.slot(*index);
    if (!slot.async) return fail("not registered");
    auto f = boost::asio::co_spawn(runtime.executor(),
                                   slot.async(ui::CommandContext(host, runtime, std::move(label)), ui::Payload(args)),
                                   boost::asio::use_future);
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("(no answer)");
    return f.get();
  }
  ui::Answer op(std::string_view name, std::string_view payload = "{}", std::string label = "main") {
    bj::object args;
    args["op"] = name;
    args["payload"] = json::parse(payload).value();
    return call("retrieval_op", std::move(args), std::move(label));
  }
  // The answer's sentence, or "ok" for an answer.
  std::string sentence(std::string_view name, std::string_view payload = "{}") {
    auto a = op(name, payload);
    return a ? std::string("ok") : a.error();
  }
  bj::object status() {
    auto a = op("status");
    EXPECT_TRUE(a) << a.error();
    return a && a->is_object() ? a->as_object() : bj::object{};
  }
  // The first job object of `status`, or null.
  bj::value first_job() {
    auto s = status();
    const auto& jobs = s["jobs"].as_array();
    return jobs.empty() ? bj::value(nullptr) : jobs[0];
  }

  // Event names the main page received since the last call.
  std::vector<std::string> events() {
    host.drain();
    std::vector<std::string> out;
    auto v = host.webview("main");
    if (!v) return out;
    for (std::size_t i = seen_; i < v->events.size(); ++i) out.push_back(v->events[i].first);
    seen_ = v->events.size();
    return out;
  }
  std::vector<bj::value> event_payloads(std::string_view name) {
    host.drain();
    std::vector<bj::value> out;
    if (auto v = host.webview("main"))
      for (const auto& e : v->events)
        if (e.first == name) out.push_back(e.second);
    return out;
  }

  AppOptions options_;
  cvn::test::TempDir resources;
  store::test::StoreFixture files;
  // Outlives the host, whose states hold the brain's last reference: the
  // brain's sockets need their io_context while they close.
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 4}};
  host::HeadlessHost host;
  std::shared_ptr<store::JsonStore> store = files.open();
  std::shared_ptr<ui::AppState> app;
  std::shared_ptr<brain::Brain> brain;
  std::shared_ptr<studio::StudioMedia> media;
  ui::CommandTable table;
  std::shared_ptr<RetrievalService> service;

 private:
  std::size_t seen_ = 0;
};

}  // namespace cvn::retrieval::test
