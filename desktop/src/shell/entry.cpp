#include "shell/entry.hpp"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/retrieval/service.hpp"
#include "common/log.hpp"
#include "context/app_context.hpp"
#include "platform/host/gtk/gtk_host.hpp"
#include "rt/runtime.hpp"
#include "shell/exit_steps.hpp"
#include "shell/freeze_watchdog.hpp"
#include "shell/lifecycle.hpp"
#include "shell/scheme_routes.hpp"
#include "store/json_store.hpp"
#include "ui/app_state.hpp"

#ifndef CVN_DEV_UI_FOLDER
#define CVN_DEV_UI_FOLDER "dist"
#endif

namespace cvn::shell {
namespace {

int worker_missing(std::string_view what) {
  std::fprintf(stderr, "corvane_os: the %.*s is not part of this build.\n", static_cast<int>(what.size()),
               what.data());
  return kWorkerMissingExitCode;
}

}  // namespace

std::optional<int> run_worker_role(const Role& role, const WorkerMains& mains) {
  if (const auto* studio = std::get_if<StudioBridgeArgs>(&role)) {
    if (!mains.studio_bridge) return worker_missing("studio MCP bridge");
    mains.studio_bridge(*studio);
    return 0;
  }
  if (const auto* speech = std::get_if<SpeechWorkerConfig>(&role))
    return mains.speech ? mains.speech(*speech) : worker_missing("speech worker");
  if (std::holds_alternative<EmbeddingArgsWrong>(role)) return kEmbeddingArgsExitCode;
  if (const auto* embedding = std::get_if<EmbeddingWorkerArgs>(&role))
    return mains.embedding ? mains.embedding(*embedding) : worker_missing("embedding worker");
  return std::nullopt;
}

std::string window_of_webview(std::string_view webview) {
  if (webview == kSidebarLabel || webview.starts_with("tab-")) return std::string(kMainLabel);
  return std::string(webview);
}

void handle_invoke(const Dispatcher& dispatcher, host::Invocation invocation, host::InvokeResponder responder) {
  note_running_command(invocation.command);
  const std::string name = invocation.command;
  const bool known = dispatcher.invoke_dispatcher(
      CommandCall{std::move(invocation.command), ui::Payload(std::move(invocation.args)),
                  std::move(invocation.webview_label), responder});
  clear_running_command();
  if (!known) responder.reject(fmt::format("Command {} not found", name));
}

int run_app(const std::vector<std::string>& args) {
  if (auto code = run_worker_role(choose_role(args), module_worker_mains())) return *code;

  // Everything below lives until the process ends: tasks, the watchdog and
  // the shell's callbacks hold on to it.
  auto* runtime = new rt::Runtime();
  auto made = host::make_gtk_host({.app_id = std::string(context::app_identifier), .icon_name = "corvane-os"});
  if (!made) {
    std::fprintf(stderr, "error while building Corvane: %s\n", made.error().c_str());
    return 1;
  }
  host::Host* host = made->release();
  runtime->set_main_poster([host](std::function<void()> work) { return host->post_to_main(std::move(work)); });

  host->register_scheme("pw", [host, runtime](host::SchemeRequest request, host::SchemeResponder responder) {
    handle_pw_scheme_request(*host, *runtime, std::move(request), std::move(responder));
  });

  auto* dispatcher = new Dispatcher(module_commands(), *host, *runtime);
  auto* app_context = new std::unique_ptr<context::AppContext>();
  host->set_invoke_handler(
      [app_context](const host::Invocation& inv) -> Status {
        if (!*app_context) return fail("The application is still starting.");
        auto admitted = (*app_context)
                            ->authority->admit_call(inv.command, window_of_webview(inv.webview_label),
                                                    inv.webview_label, context::classify_caller(inv.page_url));
        if (!admitted) return fail(admitted.error());
        return ok();
      },
      [dispatcher](host::Invocation inv, host::InvokeResponder responder) {
        handle_invoke(*dispatcher, std::move(inv), std::move(responder));
      });

  *app_context = context::build_app_context_or_exit(context::ContextInputs{});

  auto first = host->claim_single_instance(std::string(context::app_identifier),
                                           [host](host::SecondLaunch) { bring_main_window_back(*host); });
  if (!first)
    log::write("setup", "single instance not available: {}", first.error());
  else if (!*first)
    return 0;  // the running copy shows its window

  const SetupOptions options{args, CVN_DEV_UI_FOLDER, true};
  const ModuleSetup modules = module_setup();
  auto ran = host->run([&] { return setup_app(*host, *runtime, options, modules); });
  if (!ran) {
    std::fprintf(stderr, "error while building Corvane: %s\n", ran.error().c_str());
    return 1;
  }
  run_exit_steps(*host);
  return *ran;
}

}  // namespace cvn::shell
