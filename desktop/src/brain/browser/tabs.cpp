#include "brain/browser/tabs.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cmath>
#include <limits>
#include <mutex>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/browser/browser_choice.hpp"
#include "brain/browser/page_access.hpp"
#include "brain/chrome/chrome_launch.hpp"
#include "brain/chrome/devtools.hpp"
#include "brain/chrome/page_targets.hpp"
#include "brain/chrome/session_contexts.hpp"
#include "brain/chrome/session_registry.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "platform/host/host.hpp"
#include "rt/time.hpp"
#include "ui/tab_access.hpp"

namespace cvn::browser {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

std::mutex g_wait_mutex;
TabWaitSettings g_wait_settings;

bool devtools_chosen(brain::Brain& brain) { return choose_agent_browser(brain).kind == AgentBrowser::Kind::DevTools; }

// The text of a record's member; "undefined" when it is missing.
std::string member_text(const bj::value& record, std::string_view key) {
  const bj::object* o = record.if_object();
  const bj::value* v = o ? o->if_contains(key) : nullptr;
  return v ? json_value_to_js_string(*v) : std::string("undefined");
}

bool member_truthy(const bj::value& record, std::string_view key) {
  const bj::object* o = record.if_object();
  const bj::value* v = o ? o->if_contains(key) : nullptr;
  return v && json_value_is_truthy(*v);
}

// The tab number of a tool's `id`, or none for a value that is not a
// finite whole number.
std::optional<std::int64_t> tab_number_argument(const bj::value& id) {
  const double x = json_value_to_f64(id);
  if (!std::isfinite(x) || x != std::trunc(x)) return std::nullopt;
  if (x >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::string invalid_tab_id(const bj::value& id) {
  return "Invalid tab id: " + json_value_to_js_string(id) + ". Call list_tabs first.";
}

}  // namespace

std::shared_ptr<ui::TabAccess> app_tab_access(brain::Brain& brain) {
  if (!brain.host()) return nullptr;
  return brain.host()->states().get<ui::TabAccess>();
}

asio::awaitable<std::optional<bj::value>> devtools_tab_record(std::uint64_t tab, std::uint16_t port) {
  auto target = chrome::target_for_tab_id(tab);
  if (!target) co_return std::nullopt;
  auto listing = chrome::list_chrome_pages(port);
  auto pages = co_await std::move(listing);
  std::vector<std::string> ids;
  for (const auto& page : pages)
    if (const bj::value* id = page.if_contains("id"); id && id->is_string()) ids.emplace_back(id->get_string());
  const auto active = chrome::active_target_among(ids);
  for (const auto& page : pages) {
    const bj::value* id = page.if_contains("id");
    if (id && id->is_string() && id->get_string() == *target)
      co_return bj::value(chrome::tab_record(page, tab, active == *target));
  }
  co_return std::nullopt;
}

std::optional<std::uint64_t> tab_number(const bj::value& record) {
  const bj::object* o = record.if_object();
  const bj::value* id = o ? o->if_contains("id") : nullptr;
  if (!id) return std::nullopt;
  if (id->is_uint64()) return id->get_uint64();
  if (id->is_int64()) return id->get_int64() >= 0 ? std::optional<std::uint64_t>(id->get_int64()) : std::nullopt;
  if (id->is_double()) {
    const double x = id->get_double();
    if (std::isfinite(x) && x >= 0 && x == std::trunc(x) && x < 1.8e19) return static_cast<std::uint64_t>(x);
  }
  return std::nullopt;
}

asio::awaitable<std::vector<bj::value>> list_browser_tabs(brain::Brain& brain, bj::value query) {
  std::vector<bj::value> out;
  auto ensuring = chrome::ensure_chrome(brain);
  const auto port = co_await std::move(ensuring);
  if (!port) {
    if (devtools_chosen(brain)) co_return out;
    auto tabs = app_tab_access(brain);
    if (!tabs || !tabs->query_tabs) co_return out;
    for (auto& record : tabs->query_tabs(query)) out.push_back(std::move(record));
    co_return out;
  }
  const bj::object* q = query.if_object();
  const bj::value* flag = q ? q->if_contains("active") : nullptr;
  const bool active_only = flag && flag->is_bool() && flag->get_bool();
  auto listing = chrome::list_chrome_pages(*port);
  auto pages = co_await std::move(listing);
  std::vector<std::string> ids;
  for (const auto& page : pages)
    if (const bj::value* id = page.if_contains("id"); id && id->is_string()) ids.emplace_back(id->get_string());
  const auto active = chrome::active_target_among(ids);
  for (const auto& page : pages) {
    const bj::value* id = page.if_contains("id");
    if (!id || !id->is_string()) continue;
    const bool is_active = active && id->get_string() == *active;
    if (active_only && !is_active) continue;
    const std::string target(id->get_string());
    out.emplace_back(chrome::tab_record(page, chrome::tab_id_for_target(target), is_active));
  }
  co_return out;
}

asio::awaitable<std::optional<bj::value>> get_active_tab(brain::Brain& brain) {
  auto listing = list_browser_tabs(brain, bj::object{{"active", true}});
  auto tabs = co_await std::move(listing);
  if (tabs.empty()) co_return std::nullopt;
  co_return std::move(tabs.front());
}

std::vector<std::string> format_tab_lines(const std::vector<bj::value>& records) {
  std::vector<std::string> lines;
  for (const auto& record : records) {
    std::string line = "[" + member_text(record, "id") + "]";
    if (member_truthy(record, "active")) line += " (active)";
    line += " " + (member_truthy(record, "title") ? member_text(record, "title") : std::string("(no title)"));
    line += " \u2014 " + (member_truthy(record, "url") ? member_text(record, "url") : std::string());
    lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<std::string> join_site_path(const bj::value& tab_url, std::string_view path) {
  if (!tab_url.is_string()) return std::nullopt;
  auto parsed = boost::urls::parse_uri(tab_url.get_string());
  if (!parsed) return std::nullopt;
  // A site path replaces the query and fragment anyway.
  boost::urls::url base(*parsed);
  base.remove_query().remove_fragment();
  const std::string scheme = common::ascii_lower(base.scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string trimmed = common::trim_unicode(path, common::InvalidBytes::keep);
  auto reference = boost::urls::parse_uri_reference(trimmed);
  if (!reference) return std::nullopt;
  boost::urls::url joined;
  if (!boost::urls::resolve(base, *reference, joined)) return std::nullopt;
  if (common::ascii_lower(joined.scheme()) != scheme ||
      common::ascii_lower(joined.encoded_host_and_port()) != common::ascii_lower(base.encoded_host_and_port()))
    return std::nullopt;
  return std::string(joined.buffer());
}

std::string site_path_refusal(std::string_view url) {
  return common::trim_unicode(url, common::InvalidBytes::keep) +
         " is a path on a site, and the current tab has no web address to follow it from. Give the full https:// "
         "address.";
}

asio::awaitable<std::string> list_tabs_tool(brain::Brain& brain) {
  auto listing = list_browser_tabs(brain, bj::object());
  auto tabs = co_await std::move(listing);
  if (tabs.empty()) co_return "No open tabs.";
  std::string text;
  for (const auto& line : format_tab_lines(tabs)) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  co_return text;
}

asio::awaitable<std::string> get_current_url_tool(brain::Brain& brain) {
  auto finding = get_active_tab(brain);
  auto tab = co_await std::move(finding);
  if (!tab || !json_value_is_truthy(*tab)) co_return explain_missing_page(brain);
  co_return "URL: " + member_text(*tab, "url") + "\nTitle: " + member_text(*tab, "title");
}

asio::awaitable<std::string> open_tab_tool(brain::Brain& brain, std::optional<std::string> url, bool active) {
  std::string address;
  if (url && is_site_path(common::trim_unicode(*url, common::InvalidBytes::keep))) {
    auto finding = get_active_tab(brain);
    auto tab = co_await std::move(finding);
    const bj::object* o = tab ? tab->if_object() : nullptr;
    const bj::value* tab_url = o ? o->if_contains("url") : nullptr;
    auto joined = tab_url ? join_site_path(*tab_url, *url) : std::nullopt;
    if (!joined) co_return site_path_refusal(*url);
    address = std::move(*joined);
  } else if (url) {
    address = normalize_navigation_url(*url);
  }
  auto ensuring = chrome::ensure_chrome(brain);
  const auto port = co_await std::move(ensuring);
  bj::value record;
  if (port) {
    auto opening = chrome::chrome_open_tab(*port, address.empty() ? std::nullopt : std::optional(address), active);
    record = co_await std::move(opening);
  } else if (!devtools_chosen(brain)) {
    auto tabs = app_tab_access(brain);
    if (tabs && tabs->create_tab)
      record = tabs->create_tab(address.empty() ? std::nullopt : std::optional(address), active);
  }
  const bj::object* o = record.if_object();
  const bj::value* id = o ? o->if_contains("id") : nullptr;
  if (id && !id->is_null()) {
    std::string text = "Opened a new tab";
    if (!address.empty()) text += " at " + address;
    text += " (tab id " + json_value_to_js_string(*id) + ").";
    if (!address.empty()) text += " Call read_page if you need to work with its contents.";
    co_return text;
  }
  if (devtools_chosen(brain)) co_return "Could not open a new tab: " + explain_missing_page(brain);
  co_return "Could not open a new tab: Cannot read properties of null (reading 'id').";
}

asio::awaitable<std::string> switch_tab_tool(brain::Brain& brain, bj::value id) {
  const auto number = tab_number_argument(id);
  if (!number) co_return invalid_tab_id(id);
  auto ensuring = chrome::ensure_chrome(brain);
  const auto port = co_await std::move(ensuring);
  std::optional<bj::value> record;
  if (port) {
    if (*number >= 0) {
      auto finding = chrome::remembered_page_if_open(static_cast<std::uint64_t>(*number), *port);
      if (auto target = co_await std::move(finding)) chrome::set_active_target(*target);
      auto reading = devtools_tab_record(static_cast<std::uint64_t>(*number), *port);
      record = co_await std::move(reading);
    }
  } else if (!devtools_chosen(brain)) {
    auto tabs = app_tab_access(brain);
    if (tabs && tabs->switch_tab && *number >= 0) {
      tabs->switch_tab(static_cast<std::uint64_t>(*number));
      record = tabs->get_tab(static_cast<std::uint64_t>(*number));
    }
  }
  const std::string title = record && member_truthy(*record, "title") ? member_text(*record, "title") : "unknown";
  co_return "Switched to tab " + std::to_string(*number) + " (" + title + ").";
}

asio::awaitable<std::string> close_tab_tool(brain::Brain& brain, bj::value id) {
  const auto number = tab_number_argument(id);
  if (!number) co_return invalid_tab_id(id);
  auto ensuring = chrome::ensure_chrome(brain);
  const auto port = co_await std::move(ensuring);
  if (port) {
    if (*number >= 0) {
      auto finding = chrome::remembered_page_if_open(static_cast<std::uint64_t>(*number), *port);
      auto target = co_await std::move(finding);
      if (target) {
        auto locating = chrome::chrome_debugger_url(*port);
        auto address = co_await std::move(locating);
        if (address) {
          auto connecting = chrome::chrome_connect(std::move(*address));
          auto conn = co_await std::move(connecting);
          if (conn) {
            auto closing = chrome::chrome_call(*conn, "Target.closeTarget", {{"targetId", *target}});
            (void)co_await std::move(closing);
          }
        }
      }
    }
  } else if (!devtools_chosen(brain)) {
    auto tabs = app_tab_access(brain);
    if (tabs && tabs->remove_tab && *number >= 0) tabs->remove_tab(static_cast<std::uint64_t>(*number));
  }
  co_return "Closed tab " + std::to_string(*number) + ".";
}

void set_tab_wait_settings(TabWaitSettings settings) {
  std::lock_guard guard(g_wait_mutex);
  g_wait_settings = settings;
}

TabWaitSettings tab_wait_settings() {
  std::lock_guard guard(g_wait_mutex);
  return g_wait_settings;
}

asio::awaitable<void> wait_for_tab_complete(brain::Brain& brain, std::uint64_t tab, std::chrono::milliseconds limit,
                                            std::function<void()> begin) {
  const auto settings = tab_wait_settings();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto tabs = app_tab_access(brain);
  std::optional<rt::BroadcastReceiver<bj::value>> events;
  if (tabs && tabs->subscribe_tab_updates) events.emplace(tabs->subscribe_tab_updates());
  if (begin) begin();
  const rt::CancelToken stop = agent::current_run_stop_signal(brain).value_or(rt::CancelToken());
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || agent::current_run_stop_requested(brain)) co_return;
    const auto tick = std::min<std::chrono::steady_clock::duration>(settings.stop_tick, deadline - now);
    if (!events) {
      auto pausing = rt::sleep(tick, stop);
      (void)co_await std::move(pausing);
      continue;
    }
    auto receiving = rt::with_timeout(tick, events->recv(), stop);
    auto got = co_await std::move(receiving);
    if (!got) continue;
    if (got->closed) {
      events.reset();
      continue;
    }
    if (!got->value) continue;
    const bj::object* o = got->value->if_object();
    const bj::value* id = o ? o->if_contains("tabId") : nullptr;
    const bj::value* change = o ? o->if_contains("changeInfo") : nullptr;
    const bj::object* change_object = change ? change->if_object() : nullptr;
    const bj::value* status = change_object ? change_object->if_contains("status") : nullptr;
    bj::value id_holder;
    if (id) id_holder = bj::object{{"id", *id}};
    if (id && tab_number(id_holder) == tab && status && status->is_string() && status->get_string() == "complete") {
      auto pausing = rt::sleep(settings.after_complete, stop);
      (void)co_await std::move(pausing);
      co_return;
    }
  }
}

}  // namespace cvn::browser
