#include "brain/plugins/plugin_writers.hpp"

#include <boost/asio/awaitable.hpp>

#include "rt/blocking.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"

namespace cvn::plugins {
namespace {

boost::asio::awaitable<void> run_document_writer(rt::Runtime& runtime, std::shared_ptr<PluginStore> store,
                                                 PluginDoc which, rt::Notify notice, WriterSettings settings) {
  for (;;) {
    auto first = notice.notified();
    co_await std::move(first);
    const auto deadline = std::chrono::steady_clock::now() + settings.longest;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      auto next = notice.notified();
      auto waited = co_await rt::with_timeout(std::min(settings.quiet, left), std::move(next));
      if (!waited) break;  // quiet long enough
    }
    bool written = false;
    try {
      auto flushing = rt::run_blocking(runtime, [store, which] { return flush_plugin_store(*store, which); });
      written = co_await std::move(flushing);
    } catch (...) {
      written = false;
    }
    if (!written) {
      auto pause = rt::sleep(settings.after_failure);
      co_await std::move(pause);
      notice.notify_one();
    }
  }
}

}  // namespace

void start_document_writers(rt::Runtime& runtime, const std::shared_ptr<PluginStore>& store,
                            WriterSettings settings) {
  rt::Notify plugins_notice;
  rt::Notify tools_notice;
  store->notify_plugins_writer = [plugins_notice]() mutable { plugins_notice.notify_one(); };
  store->notify_tools_writer = [tools_notice]() mutable { tools_notice.notify_one(); };
  rt::spawn(runtime, run_document_writer(runtime, store, PluginDoc::plugins, plugins_notice, settings),
            "plugins writer");
  rt::spawn(runtime, run_document_writer(runtime, store, PluginDoc::tools, tools_notice, settings),
            "plugin tools writer");
}

}  // namespace cvn::plugins
