// The UI commands of the browser tabs, the shell layout and the page bridge.

#include <boost/json.hpp>

#include "common/base64.hpp"
#include "rt/channel.hpp"
#include "rt/time.hpp"
#include "shell/layout.hpp"
#include "shell/page_bridge.hpp"
#include "shell/tab_commands.hpp"
#include "shell/tabs.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell {
namespace json = boost::json;

namespace {

Result<std::shared_ptr<Browser>> browser_of(const ui::CommandContext& cx) { return cx.state<Browser>("browser"); }


}  // namespace

bool is_script_address(std::string_view address) {
  // As an address parser reads it: leading controls and blanks skipped, tabs
  // and line breaks dropped, the scheme in any case.
  std::string scheme;
  std::size_t i = 0;
  while (i < address.size() && static_cast<unsigned char>(address[i]) <= 0x20) ++i;
  for (; i < address.size() && scheme.size() < 11; ++i) {
    char c = address[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    scheme += c;
  }
  return scheme == "javascript:";
}

boost::asio::awaitable<Result<std::string>> capture_tab_webview(host::Host& host, std::string label,
                                                                std::chrono::milliseconds limit) {
  if (!host.webview_exists(label)) co_return fail("the active tab is not available");
  auto channel = rt::make_oneshot<Result<std::string>>();
  auto tx = std::make_shared<rt::OneshotSender<Result<std::string>>>(std::move(channel.first));
  // The host's own limit is a little longer, so a capture that takes too
  // long ends here with our text rather than the host's.
  const auto host_limit = limit + std::chrono::seconds(1);
  host.capture_jpeg(label, static_cast<int>(host_limit.count()),
                    [tx](Result<std::string> jpeg) { tx->send(std::move(jpeg)); });
  auto wait = channel.second.recv();
  auto got = co_await rt::with_timeout(limit, std::move(wait));
  if (!got) co_return fail("capture timed out");
  if (!*got) co_return fail("capture produced no result");
  auto jpeg = std::move(**got);
  if (!jpeg) co_return fail(jpeg.error());
  if (jpeg->empty()) co_return fail("capture produced no data");
  co_return "data:image/jpeg;base64," + common::base64_encode(*jpeg);
}

void register_tab_commands(ui::CommandTable& table) {
  table.add<"tabs_create">([](const ui::CommandContext& cx, std::optional<std::string> url,
                              std::optional<bool> active) -> ui::Answer {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    if (url && is_script_address(*url)) return fail(std::string(kScriptAddressRefused));
    return create_tab(**b, std::move(url), active.value_or(true));
  });
  table.add<"tabs_query">([](const ui::CommandContext& cx, json::value info) -> Result<json::array> {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    return query_tabs(**b, info);
  });
  table.add<"tabs_get">([](const ui::CommandContext& cx, std::uint64_t id) -> ui::Answer {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    return get_tab(**b, id);
  });
  table.add<"tabs_update">([](const ui::CommandContext& cx, std::optional<std::uint64_t> id, json::value props) -> ui::Answer {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    const json::object* o = props.if_object();
    if (o) {
      if (const json::value* url = o->if_contains("url"); url && url->is_string()) {
        if (is_script_address(url->get_string())) return fail(std::string(kScriptAddressRefused));
        navigate_tab(**b, id, std::string(url->get_string()));
      }
      if (const json::value* active = o->if_contains("active"); active && active->is_bool() && active->get_bool() && id) {
        switch_tab(**b, *id);
        return get_tab(**b, *id);
      }
    }
    return id ? get_tab(**b, *id) : json::value(nullptr);
  });
  table.add<"tabs_remove">([](const ui::CommandContext& cx, std::uint64_t id) -> Status {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    remove_tab(**b, id);
    return ok();
  });
  table.add<"tabs_switch">([](const ui::CommandContext& cx, std::uint64_t id) -> Status {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    switch_tab(**b, id);
    return ok();
  });
  table.add<"tabs_navigate">([](const ui::CommandContext& cx, std::optional<std::uint64_t> id, std::string url) -> Status {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    if (is_script_address(url)) return fail(std::string(kScriptAddressRefused));
    navigate_tab(**b, id, std::move(url));
    return ok();
  });
  table.add<"tabs_back">([](const ui::CommandContext& cx, std::optional<std::uint64_t> id) -> Status {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    step_tab_history(**b, id, true);
    return ok();
  });
  table.add<"tabs_forward">([](const ui::CommandContext& cx, std::optional<std::uint64_t> id) -> Status {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    step_tab_history(**b, id, false);
    return ok();
  });
  table.add<"tabs_reload">([](const ui::CommandContext& cx, std::optional<std::uint64_t> id) -> Status {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    reload_tab(**b, id);
    return ok();
  });
  // Find in page is not offered; the commands read their arguments and answer.
  table.add<"tabs_find">([](const ui::CommandContext&, std::uint64_t, std::string, json::value) {});
  table.add<"tabs_find_stop">([](const ui::CommandContext&, std::uint64_t) {});

  table.add<"tabs_send_message">(
      [](const ui::CommandContext& cx, std::uint64_t id, json::value message) -> boost::asio::awaitable<ui::Answer> {
        auto b = browser_of(cx);
        if (!b) co_return fail(b.error());
        auto browser = *b;  // keeps the state while the task waits
        co_return co_await send_to_tab(*browser, id, std::move(message));
      });
  table.add<"tabs_capture_active">([](const ui::CommandContext& cx) -> boost::asio::awaitable<ui::Answer> {
    auto b = browser_of(cx);
    if (!b) co_return fail(b.error());
    auto label = active_tab_label(**b);
    if (!label) co_return fail("no active tab");
    auto shot = co_await capture_tab_webview(cx.host(), *label, std::chrono::seconds(15));
    if (!shot) co_return fail(shot.error());
    co_return json::value(*shot);
  });

  table.add<"shell_ready">([](const ui::CommandContext& cx) -> Status {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    shell_ready(**b);
    return ok();
  });
  table.add<"shell_viewport">([](const ui::CommandContext& cx, json::value browser, json::value sidebar,
                                 std::optional<double> head) -> Status {
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    apply_shell_viewport(**b, browser, sidebar, head);
    return ok();
  });
  table.add<"page_bridge">([](const ui::CommandContext& cx, std::string kind, json::value payload) -> Status {
    if (!cx.webview().starts_with("tab-")) return fail(std::string(kPageBridgeOnlyTabs));
    auto b = browser_of(cx);
    if (!b) return fail(b.error());
    return page_bridge(**b, cx.webview(), kind, payload);
  });
}

}  // namespace cvn::shell
