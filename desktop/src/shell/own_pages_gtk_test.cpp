// The program's own pages in a real WebKitGTK window under Xvfb, with the
// program's own set-up, command authority and brain, and a loopback
// OpenAI-compatible server that the options page sets as the custom
// provider. A person's path through the pages: set the provider, chat with a
// streamed answer, approve a tool, stop a turn, switch and rename
// conversations, open a tab from the address field. Every page must load
// without a console error; screenshots of each page at the smallest and the
// default window size, in both themes, are written to `page-shots/`, with
// the main window put together from its shell page and side panel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brain/agent/agent_turn_test_util.hpp"
#include "common/json.hpp"
#include "context/app_context.hpp"
#include "desk/desktop_control.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "rt/runtime.hpp"
#include "shell/dispatcher.hpp"
#include "shell/entry.hpp"
#include "shell/scheme_routes.hpp"
#include "shell/setup.hpp"
#include "shell/shell_commands_window.hpp"
#include "shell/ui_shim.hpp"
#include "store/shortcuts.hpp"
#include "support/eventually.hpp"
#include "support/host_deadline.hpp"
#include "support/host_pages.hpp"
#include "support/http_test_server.hpp"
#include "support/private_folders.hpp"
#include "support/temp_dir.hpp"
#include "support/page_shot.hpp"
#include "ui/app_state.hpp"

namespace cvn::shell {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using agent::test::stream_events;
using agent::test::whole_answer;
using test::ScriptedReply;

// Records what a page writes to the console as an error or warning, and
// scripts, styles or policies that fail to load.
constexpr const char* kConsoleCapture = R"JS((function () {
  var seen = [];
  window.__consoleProblems = seen;
  function keep(kind, args) { seen.push(kind + ': ' + Array.prototype.map.call(args, String).join(' ')); }
  var error = console.error, warn = console.warn;
  console.error = function () { keep('error', arguments); return error.apply(console, arguments); };
  console.warn = function () { keep('warning', arguments); return warn.apply(console, arguments); };
  window.addEventListener('error', function (e) {
    seen.push('load: ' + (e.message || (e.target && (e.target.src || e.target.href)) || 'a resource'));
  }, true);
  window.addEventListener('unhandledrejection', function (e) { seen.push('rejection: ' + e.reason); });
  document.addEventListener('securitypolicyviolation', function (e) { seen.push('policy: ' + e.violatedDirective); });
})();)JS";

std::filesystem::path pages_folder() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "dist";
}

// The model's side: what it answers depends on the person's last words.
ScriptedReply model_reply(const test::RecordedRequest& request) {
  std::error_code ec;
  const bj::value body = bj::parse(request.body, ec);
  const auto* o = body.if_object();
  const auto* stream = o ? o->if_contains("stream") : nullptr;
  if (!stream || *stream != true) return ScriptedReply::json(200, whole_answer("A chat"));
  const auto* messages = o->if_contains("messages");
  const auto* last = messages && messages->is_array() && !messages->get_array().empty()
                         ? messages->get_array().back().if_object()
                         : nullptr;
  const auto* role = last ? last->if_contains("role") : nullptr;
  const auto* content = last ? last->if_contains("content") : nullptr;
  const std::string said = content ? json::dump(*content) : std::string();
  if (role && *role == "tool") return ScriptedReply::sse(stream_events({"Task ", "added."}));
  if (said.find("add a task") != std::string::npos)
    return ScriptedReply::sse(stream_events({}, {{"add_task", R"({"title":"Buy milk"})"}}));
  if (said.find("long story") != std::string::npos) {
    std::vector<std::string> pieces(400, "word ");
    return ScriptedReply::sse(stream_events(pieces), 100ms);
  }
  return ScriptedReply::sse(stream_events({"Hi! ", "How can ", "I help?"}), 20ms);
}

// Runs a script in a page and gives its value; nothing when the page did not answer.
std::optional<bj::value> js(host::Host& host, const std::string& label, const std::string& script) {
  auto answer = std::make_shared<std::promise<std::optional<bj::value>>>();
  auto future = answer->get_future();
  auto sent = host.eval_with_result(label, script, [answer](Result<bj::value> r) {
    answer->set_value(r ? std::optional<bj::value>(*r) : std::nullopt);
  });
  if (!sent || future.wait_for(10s) != std::future_status::ready) return std::nullopt;
  return future.get();
}

bool js_true(host::Host& host, const std::string& label, const std::string& script) {
  auto v = js(host, label, script);
  return v && v->is_bool() && v->get_bool();
}

std::string js_text(host::Host& host, const std::string& label, const std::string& script) {
  auto v = js(host, label, script);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// A string as a JavaScript literal.
std::string lit(std::string_view s) { return json::dump(bj::value(s)); }

std::string set_value(std::string_view selector, std::string_view value, std::string_view event) {
  return "(function(){var n=document.querySelector(" + lit(selector) + ");if(!n)return false;n.value=" + lit(value) +
         ";n.dispatchEvent(new Event(" + lit(event) + ",{bubbles:true}));return true;})()";
}
std::string click(std::string_view selector) {
  return "(function(){var n=document.querySelector(" + lit(selector) + ");if(!n)return false;n.click();return true;})()";
}
std::string key_on(std::string_view selector, std::string_view key) {
  return "(function(){var n=document.querySelector(" + lit(selector) +
         ");if(!n)return false;n.dispatchEvent(new KeyboardEvent('keydown',{key:" + lit(key) +
         ",bubbles:true,cancelable:true}));return true;})()";
}

// One page as the engine draws it, written as PNG; nothing when it failed.
std::optional<test::RgbPicture> write_page_shot(host::Host& host, const std::string& label,
                                                const std::filesystem::path& file) {
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto future = done->get_future();
  host.capture_jpeg(label, 5000, [done](Result<std::string> r) { done->set_value(std::move(r)); });
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no screenshot of " << label;
    return std::nullopt;
  }
  auto jpeg = future.get();
  auto picture = jpeg ? test::decode_jpeg(*jpeg) : Result<test::RgbPicture>(fail(jpeg.error()));
  if (!picture) {
    ADD_FAILURE() << "no screenshot of " << label << ": " << picture.error();
    return std::nullopt;
  }
  if (auto written = test::write_png(*picture, file); !written) ADD_FAILURE() << written.error();
  return *picture;
}

TEST(OwnPagesGtk, APersonSetsAProviderChatsApprovesStopsAndBrowses) {
  test::TempDir dir;
  test::PrivateFolders folders(dir.path());
  auto made = host::make_gtk_host({.app_id = "cvn-own-pages-test", .icon_name = "dialog-information"});
  if (!made) GTEST_SKIP() << "no display";
  // As in the program, the host and the runtime live until the process ends:
  // the brain's tasks and the shell's callbacks hold on to them.
  host::Host* h = made->release();
  auto& runtime = *new rt::Runtime();
  runtime.set_main_poster([h](std::function<void()> work) { return h->post_to_main(std::move(work)); });
  h->register_scheme("pw", [h, rt = &runtime](host::SchemeRequest request, host::SchemeResponder responder) {
    handle_pw_scheme_request(*h, *rt, std::move(request), std::move(responder));
  });
  auto* dispatcher = new Dispatcher(module_commands(), *h, runtime);
  auto* app_context = context::build_app_context_or_exit(context::ContextInputs{}).release();
  h->set_invoke_handler(
      [app_context](const host::Invocation& inv) -> Status {
        auto admitted = app_context->authority->admit_call(inv.command, window_of_webview(inv.webview_label),
                                                           inv.webview_label, context::classify_caller(inv.page_url));
        if (!admitted) return fail(admitted.error());
        return ok();
      },
      [dispatcher](host::Invocation inv, host::InvokeResponder responder) {
        handle_invoke(*dispatcher, std::move(inv), std::move(responder));
      });

  test::ScriptedHttpServer model;
  model.set_responder(model_reply);
  test::ScriptedHttpServer site;
  site.set_responder([](const test::RecordedRequest&) {
    return ScriptedReply::text(200, "<!doctype html><title>Loop page</title><p>hello</p>", "text/html");
  });

  ModuleSetup modules = module_setup();
  modules.ui_shim_script = [] { return std::string(kConsoleCapture) + "\n;\n" + ui_shim_script(); };
  modules.create_tray = nullptr;
  modules.set_autostart = nullptr;
  modules.start_running_light = nullptr;
  // The bar as set-up makes it, with the console recorded.
  modules.create_desktop_control_window = [](SetupContext& c) -> Status {
    host::WindowOptions w;
    w.label = std::string(desk::kDesktopControlLabel);
    w.url = std::string(desk::kDesktopControlUrl);
    w.inner_size = {560, 44};
    w.visible = false;
    w.init_scripts = {kConsoleCapture};
    return c.host.create_window(std::move(w));
  };
  SetupOptions options;
  options.dev_ui_folder = pages_folder();
  options.start_watchdog = false;

  const std::filesystem::path shots = std::filesystem::current_path() / "page-shots";
  std::filesystem::create_directories(shots);
  const std::string key = "sk-test-0123456789";
  const std::vector<std::string> pages{"main", "sidebar", "options", std::string(desk::kDesktopControlLabel)};

  struct Seen {
    bool pages_loaded = false, provider_set = false, model_shown = false, key_hidden = false, answered = false, listed = false;
    bool key_sent = false, card = false, tool_result = false, final_answer = false;
    bool streaming = false, stopped = false, stop_said = false;
    bool switched = false, renamed = false, tab = false, bar = false;
    std::vector<std::string> problems;
    std::string panel_text;
  } seen;

  std::thread driver;
  test::HostDeadline deadline(*h, 180s);
  auto code = h->run([&]() -> Status {
    if (auto ready = setup_app(*h, runtime, options, modules); !ready) return ready;
    driver = std::thread([&] {
      auto finish = [&] { h->exit(0); };
      seen.pages_loaded = test::eventually([&] {
        return test::page_complete(*h, "main") && test::page_complete(*h, "sidebar") &&
               js_true(*h, "sidebar", "document.querySelectorAll('#agent option').length > 0");
      });
      if (!seen.pages_loaded) return finish();
      auto app = h->states().get<ui::AppState>();
      store::write_local_store_value(
          *app->store, "settings",
          cvn::test::J(R"({"finishCheck":false,"planning":false,"memoryEnabled":false,"ragEnabled":false})"));
      store::write_local_store_value(*app->store, "config", cvn::test::J(R"({"permission":{"add_task":"ask"}})"));

      // The options page, as the options command builds it.
      host::WindowOptions w;
      w.label = std::string(kOptionsLabel);
      w.url = std::string(kOptionsUrl) + "#providers";
      w.inner_size = {980, 820};
      w.init_scripts = {std::string(kConsoleCapture) + "\n;\n" + ui_shim_script()};
      if (!h->create_window(std::move(w))) return finish();
      (void)test::eventually([&] { return js_true(*h, "options", "!!document.querySelector('.secret .row')"); });
      js(*h, "options", set_value("#provider", "custom", "change"));
      js(*h, "options", set_value("#custom-base", model.url("/v1"), "change"));
      js(*h, "options", set_value("#model", "m1", "change"));
      js(*h, "options", set_value("#key-custom", key, "input"));
      js(*h, "options", key_on("#key-custom", "Enter"));
      seen.provider_set = test::eventually([&] {
        const auto s = store::read_local_store_value(*app->store, "settings");
        const auto* o = s.if_object();
        if (!o) return false;
        const auto* provider = o->if_contains("provider");
        const auto* models = o->if_contains("models");
        const auto* custom = o->if_contains("custom");
        return provider && *provider == "custom" && models && json::dump(*models).find("\"custom\":\"m1\"") != std::string::npos &&
               custom && json::dump(*custom) == json::dump(bj::object{{"baseUrl", model.url("/v1")}, {"apiKey", key}});
      });
      seen.model_shown = js_text(*h, "options", "document.querySelector('#model').value") == "m1";
      seen.key_hidden = test::eventually([&] {
        return js_true(*h, "options",
                       "!!document.querySelector('.secret[data-key=\"custom.apiKey\"] .saved') && "
                       "document.body.innerText.indexOf(" + lit(key) + ") < 0 && "
                       "[...document.querySelectorAll('input')].every(function(i){return i.value.indexOf(" + lit(key) + ") < 0;})");
      });

      // A streamed answer, and the conversation listed.
      js(*h, "sidebar", set_value("#input", "Hello there", "input"));
      js(*h, "sidebar", key_on("#input", "Enter"));
      seen.answered = test::eventually([&] {
        return js_text(*h, "sidebar", "(function(){var n=[...document.querySelectorAll('.msg.assistant.done')].pop();return n?n.innerText:'';})()")
                   .find("Hi! How can I help?") != std::string::npos;
      });
      seen.listed = js_true(*h, "sidebar", "document.querySelectorAll('#chats li').length >= 1");
      for (const auto& r : model.requests())
        if (r.header("authorization") == "Bearer " + key) seen.key_sent = true;

      // A tool call that needs approval: approve, see its result and the final answer.
      js(*h, "sidebar", set_value("#input", "Please add a task for me", "input"));
      js(*h, "sidebar", key_on("#input", "Enter"));
      seen.card = test::eventually([&] { return js_true(*h, "sidebar", "!!document.querySelector('.card:not(.answered) button.primary')"); });
      js(*h, "sidebar", click(".card:not(.answered) button.primary"));
      seen.tool_result = test::eventually([&] {
        return js_true(*h, "sidebar", "!!document.querySelector('details.tool.finished .result') && !!document.querySelector('.card.answered')");
      });
      seen.final_answer = test::eventually([&] {
        return js_text(*h, "sidebar", "(function(){var n=[...document.querySelectorAll('.msg.assistant.done')].pop();return n?n.innerText:'';})()")
                   .find("Task added.") != std::string::npos;
      });
      (void)test::eventually([&] { return js_true(*h, "sidebar", "document.querySelector('#stop').classList.contains('hidden')"); });

      // Escape stops a streaming turn, and the panel says so.
      js(*h, "sidebar", set_value("#input", "Tell me a long story", "input"));
      js(*h, "sidebar", key_on("#input", "Enter"));
      seen.streaming = test::eventually([&] {
        return js_true(*h, "sidebar", "!document.querySelector('#stop').classList.contains('hidden') && "
                                      "[...document.querySelectorAll('.msg.assistant')].pop().innerText.indexOf('word') >= 0");
      });
      js(*h, "sidebar", key_on("#input", "Escape"));
      seen.stopped = test::eventually([&] {
        return js_true(*h, "sidebar", "document.querySelector('#stop').classList.contains('hidden') && "
                                      "!document.querySelector('#send').classList.contains('hidden')");
      });
      seen.stop_said = js_true(*h, "sidebar", "[...document.querySelectorAll('.line')].some(function(n){return n.innerText==='Stopped.';})");

      // A new conversation, back to the first, and a rename.
      const std::string first_id = js_text(*h, "sidebar", "document.querySelector('#chats li.active').dataset.id");
      js(*h, "sidebar", click("#new-chat"));
      (void)test::eventually([&] { return js_true(*h, "sidebar", "document.querySelectorAll('#chats li').length === 2"); });
      js(*h, "sidebar", click("#toggle-list"));
      js(*h, "sidebar", click(("#chats li[data-id=\"" + first_id + "\"] .open").c_str()));
      seen.switched = test::eventually([&] {
        return js_true(*h, "sidebar", "document.querySelector('#chats li.active').dataset.id === " + lit(first_id) +
                                          " && document.querySelector('#messages').innerText.indexOf('Task added.') >= 0");
      });
      js(*h, "sidebar", click(("#chats li[data-id=\"" + first_id + "\"] .rename").c_str()));
      js(*h, "sidebar", set_value("#chats li input", "Shopping", "input"));
      js(*h, "sidebar", key_on("#chats li input", "Enter"));
      seen.renamed = test::eventually([&] { return js_text(*h, "sidebar", "document.querySelector('#title').textContent") == "Shopping"; });

      // A tab from the address field, shown in the strip.
      js(*h, "main", set_value("#address", site.url("/page.html"), "input"));
      js(*h, "main", "document.querySelector('#address-form').requestSubmit(), true");
      seen.tab = test::eventually([&] {
        // Named by its title, or by its address until the page reports one.
        return js_true(*h, "main", "[...document.querySelectorAll('.tab[aria-selected=\"true\"] .t')].some(function(n){"
                                   "return n.textContent==='Loop page'||n.textContent===" + lit(site.url("/page.html")) + ";})");
      });

      // The bar answers its status poll once shown.
      (void)h->show(std::string(desk::kDesktopControlLabel));
      seen.bar = test::eventually([&] {
        return test::page_complete(*h, std::string(desk::kDesktopControlLabel)) &&
               js_text(*h, std::string(desk::kDesktopControlLabel), "document.querySelector('#state').textContent") ==
                   "No agent is using the desktop.";
      });

      // Screenshots: the smallest and the default size, both themes.
      for (const char* theme : {"light", "dark"}) {
        auto s = store::read_local_store_value(*app->store, "settings");
        s.as_object()["theme"] = theme;
        store::write_local_store_value(*app->store, "settings", s);
        (void)test::eventually([&] {
          return js_text(*h, "sidebar", "document.documentElement.dataset.theme || ''") == theme;
        });
        for (const auto& [name, size] : {std::pair{"small", host::Size{900, 560}}, std::pair{"default", host::Size{1360, 900}}}) {
          (void)h->set_inner_size("main", size);
          (void)h->set_inner_size("options", size);
          (void)test::eventually([&] {
            auto b = h->bounds("sidebar");
            return js_true(*h, "main", "window.innerWidth === " + std::to_string(static_cast<int>(size.width))) && b &&
                   b->height + 88 <= size.height + 1;
          });
          const std::string suffix = std::string("-") + name + "-" + theme + ".png";
          std::map<std::string, test::RgbPicture> taken;
          for (const auto& label : pages)
            if (auto picture = write_page_shot(*h, label, shots / (label + suffix))) taken[label] = std::move(*picture);
          // The main window as a person sees it: the side panel where it sits.
          auto panel = h->bounds("sidebar");
          if (taken.contains("main") && taken.contains("sidebar") && panel) {
            auto window = taken["main"];
            test::paste_picture(window, taken["sidebar"], static_cast<int>(panel->x), static_cast<int>(panel->y));
            if (auto written = test::write_png(window, shots / ("window" + suffix)); !written) ADD_FAILURE() << written.error();
          }
        }
      }

      seen.panel_text = js_text(*h, "sidebar", "document.body.innerText") + "\n--- the tab strip:\n" +
                        js_text(*h, "main", "document.querySelector('#tabs').innerText + ' | ' + document.querySelector('#address').value");
      for (const auto& label : pages) {
        auto v = js(*h, label, "JSON.stringify(window.__consoleProblems || ['no console record'])");
        if (!v || !v->is_string()) {
          seen.problems.push_back(label + ": no answer");
          continue;
        }
        const bj::value problems = bj::parse(v->get_string());
        for (const auto& p : problems.as_array())
          seen.problems.push_back(label + ": " + std::string(p.as_string()));
      }
      finish();
    });
    return ok();
  });
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(code.has_value()) << code.error();

  ASSERT_TRUE(seen.pages_loaded) << "the shell page and the side panel never came up";
  EXPECT_TRUE(seen.provider_set) << "the options page did not store the custom provider";
  EXPECT_TRUE(seen.model_shown) << "the options page lost the model typed right after the provider";
  EXPECT_TRUE(seen.key_hidden) << "the saved key is shown or not marked as saved";
  EXPECT_TRUE(seen.answered) << "no streamed answer in the side panel";
  EXPECT_TRUE(seen.listed) << "the conversation is not listed";
  EXPECT_TRUE(seen.key_sent) << "the key entered in the options page did not reach the server";
  EXPECT_TRUE(seen.card) << "no approval card";
  EXPECT_TRUE(seen.tool_result) << "no tool result row after approving";
  EXPECT_TRUE(seen.final_answer) << "no final answer after the tool";
  EXPECT_TRUE(seen.streaming) << "the long answer never streamed";
  EXPECT_TRUE(seen.stopped) << "Escape did not end the turn";
  EXPECT_TRUE(seen.stop_said) << "the panel did not say that the turn stopped";
  EXPECT_TRUE(seen.switched) << "switching back did not show the first conversation";
  EXPECT_TRUE(seen.renamed) << "the rename did not reach the title";
  EXPECT_TRUE(seen.tab) << "the tab opened from the address field is not in the strip";
  EXPECT_TRUE(seen.bar) << "the desktop-control bar did not show its status";
  EXPECT_TRUE(seen.problems.empty()) << ::testing::PrintToString(seen.problems);
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "the side panel at the end:\n" << seen.panel_text;
}

}  // namespace
}  // namespace cvn::shell
