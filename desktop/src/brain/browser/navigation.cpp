#include "brain/browser/navigation.hpp"

#include <cmath>
#include <fmt/format.h>
#include <mutex>

#include "brain/agent/run_registry.hpp"
#include "brain/brain.hpp"
#include "brain/browser/page_access.hpp"
#include "brain/browser/page_bridge.hpp"
#include "brain/browser/tabs.hpp"
#include "brain/chrome/chrome_launch.hpp"
#include "brain/chrome/devtools.hpp"
#include "brain/chrome/page_targets.hpp"
#include "brain/chrome/session_contexts.hpp"
#include "brain/chrome/session_registry.hpp"
#include "brain/settings/permission_policy.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "common/url_host.hpp"
#include "rt/time.hpp"
#include "ui/tab_access.hpp"

namespace cvn::browser {

namespace asio = boost::asio;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kReadNewPage = " Call read_page to see the new page.";
constexpr std::string_view kWentBack = "Went back to the previous page.";

std::mutex g_settings_mutex;
NavigationSettings g_settings;

std::optional<std::string> condition_text(const bj::object* args, std::string_view key) {
  const bj::value* v = args ? args->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  std::string trimmed = common::trim_unicode(v->get_string(), common::InvalidBytes::keep);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string elapsed_text(Clock::duration elapsed) {
  return fmt::format("{:.1f}s", std::chrono::duration<double>(elapsed).count());
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

const bj::value* member(const bj::value& v, std::string_view key) {
  const bj::object* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string string_or_empty(const bj::value* v) { return v && v->is_string() ? std::string(v->get_string()) : ""; }

bool truthy(const bj::value* v) { return v && json_value_is_truthy(*v); }

// A non-negative whole number of a DevTools reply.
std::optional<std::int64_t> whole_number(const bj::value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  if (v->is_double() && std::isfinite(v->get_double()) && v->get_double() == std::trunc(v->get_double()))
    return static_cast<std::int64_t>(v->get_double());
  return std::nullopt;
}

rt::CancelToken stop_token(brain::Brain& brain) {
  return agent::current_run_stop_signal(brain).value_or(rt::CancelToken());
}

// The joined or given address after the navigate rule, or the refusal.
std::variant<std::string, std::string> navigation_target(const bj::value& tab, const std::string& url) {
  const std::string trimmed = common::trim_unicode(url, common::InvalidBytes::keep);
  if (!is_site_path(trimmed)) return std::variant<std::string, std::string>(std::in_place_index<0>, navigate_address(url));
  const bj::value* tab_url = member(tab, "url");
  auto joined = tab_url ? join_site_path(*tab_url, trimmed) : std::nullopt;
  if (!joined) return std::variant<std::string, std::string>(std::in_place_index<1>, site_path_refusal(url));
  return std::variant<std::string, std::string>(std::in_place_index<0>, navigate_address(*joined));
}

asio::awaitable<std::optional<chrome::ChromeConnection>> browser_connection(std::uint16_t port, std::string& error) {
  auto locating = chrome::chrome_debugger_url(port);
  auto address = co_await std::move(locating);
  if (!address) {
    error = address.error();
    co_return std::nullopt;
  }
  auto connecting = chrome::chrome_connect(std::move(*address));
  auto conn = co_await std::move(connecting);
  if (!conn) {
    error = conn.error();
    co_return std::nullopt;
  }
  co_return std::move(*conn);
}

// An errand context that has not passed the egress check lately is checked
// before a page of it is moved.
asio::awaitable<Status> prepare_errand_context(std::uint16_t port) {
  const auto key = chrome::current_chrome_session_key();
  if (!key || !key->starts_with("orrin:")) co_return ok();
  const auto session = chrome::get_chrome_session(*key);
  if (!session || !session->browser_context_id) co_return ok();
  if (chrome::egress_recently_verified(port, *session->browser_context_id)) co_return ok();
  std::string error;
  auto connecting = browser_connection(port, error);
  auto conn = co_await std::move(connecting);
  if (!conn) co_return fail(error);
  auto verifying = chrome::verify_context_egress(chrome::session_context_settings().probe_limit, *conn, *key,
                                                 *session->browser_context_id, port);
  co_return co_await std::move(verifying);
}

// Steps the page one entry back over its own socket.
asio::awaitable<Status> step_back_in_chrome(std::uint16_t port, const std::string& target) {
  const auto settings = navigation_settings();
  auto connecting = chrome::chrome_connect(chrome::page_socket_address(port, target));
  auto conn = co_await std::move(connecting);
  if (!conn) co_return fail(conn.error());
  auto enabling = chrome::chrome_send(*conn, "Page.enable", {});
  auto enabled = co_await std::move(enabling);
  if (!enabled) co_return fail(enabled.error());
  auto asking = chrome::chrome_call(*conn, "Page.getNavigationHistory", {});
  auto history = co_await std::move(asking);
  if (!history) co_return fail(history.error());
  const auto entry = history_entry_before_current(*history);
  if (!entry) co_return fail(entry.error());
  if (!*entry) co_return ok();
  const std::int64_t entry_id = **entry;
  auto moving = chrome::chrome_call(*conn, "Page.navigateToHistoryEntry", {{"entryId", entry_id}});
  auto moved = co_await std::move(moving);
  if (!moved) co_return fail(moved.error());
  clear_page_stall(target);
  auto navigated = chrome::wait_for_chrome_event(*conn, {"Page.frameNavigated", "Page.navigatedWithinDocument"},
                                                 settings.history_limit);
  (void)co_await std::move(navigated);
  auto reading = chrome::chrome_evaluate(*conn, "document.readyState === 'complete'", std::nullopt, false);
  auto complete = co_await std::move(reading);
  if (complete && complete->is_bool() && complete->get_bool()) {
    co_await rt::sleep(settings.after_load);
    co_return ok();
  }
  auto loading = chrome::wait_for_chrome_event(*conn, {"Page.loadEventFired"}, settings.history_limit);
  if (co_await std::move(loading)) co_await rt::sleep(settings.after_load);
  co_return ok();
}

}  // namespace

void set_navigation_settings(NavigationSettings settings) {
  std::lock_guard guard(g_settings_mutex);
  g_settings = settings;
}

NavigationSettings navigation_settings() {
  std::lock_guard guard(g_settings_mutex);
  return g_settings;
}

Result<std::optional<std::int64_t>> history_entry_before_current(const bj::value& history) {
  const auto index = whole_number(member(history, "currentIndex"));
  if (!index || *index < 1) return std::optional<std::int64_t>();
  const bj::value* entries = member(history, "entries");
  std::optional<std::int64_t> entry_id;
  if (entries && entries->is_array() && static_cast<std::size_t>(*index - 1) < entries->as_array().size())
    // The entries carry `id`; `entryId` is only the parameter's name.
    entry_id = whole_number(member(entries->as_array()[static_cast<std::size_t>(*index - 1)], "id"));
  if (!entry_id || *entry_id < 0) return fail("Chrome gave no history entry to go back to");
  return entry_id;
}

WaitOptions parse_wait_options(const bj::value& args) {
  const bj::object* o = args.if_object();
  WaitOptions options;
  options.until_text = condition_text(o, "until_text");
  options.until_gone = condition_text(o, "until_gone");
  options.until_url = condition_text(o, "until_url");
  const bj::value* seconds = o ? o->if_contains("seconds") : nullptr;
  const bool given = seconds && !seconds->is_null();
  const double value = given ? json_value_to_f64(*seconds) : 0.0;
  const double rounded = std::floor(value + 0.5);
  if (!options.conditional())
    options.seconds = std::isfinite(rounded) ? static_cast<std::int64_t>(std::clamp(rounded, 1.0, 10.0)) : 1;
  else
    options.seconds =
        given && std::isfinite(rounded) ? static_cast<std::int64_t>(std::clamp(rounded, 1.0, 60.0)) : 30;
  return options;
}

std::string describe_wait_conditions(const WaitOptions& options) {
  std::string text;
  auto add = [&text](std::string phrase) {
    if (!text.empty()) text += " and ";
    text += phrase;
  };
  if (options.until_text) add("the page shows " + quoted(*options.until_text));
  if (options.until_gone) add(quoted(*options.until_gone) + " is gone from the page");
  if (options.until_url) add("the URL contains " + quoted(*options.until_url));
  return text;
}

bool may_watch_page(std::span<const brain::PermissionRule> rules, const WaitOptions& options,
                    std::string_view target) {
  using brain::PermissionDecision;
  if ((options.until_text || options.until_gone) &&
      brain::match_permission_rules(rules, "read_page", target) != PermissionDecision::allow)
    return false;
  if (options.until_url &&
      brain::match_permission_rules(rules, "get_current_url", target) != PermissionDecision::allow)
    return false;
  return true;
}

asio::awaitable<ProbeOutcome> probe_wait_conditions(brain::Brain& brain, WaitState& state) {
  const bool devtools = state.browser.kind == AgentBrowser::Kind::DevTools;
  std::optional<bj::value> record;
  if (devtools) {
    if (state.browser.port != 0) {
      auto reading = devtools_tab_record(state.tab, state.browser.port);
      record = co_await std::move(reading);
    }
  } else if (auto tabs = app_tab_access(brain); tabs && tabs->get_tab) {
    record = tabs->get_tab(state.tab);
  }
  if (!record || !json_value_is_truthy(*record)) {
    static constexpr std::string_view kTabClosed =
        "The tab I was watching was closed, so nothing was confirmed. Call list_tabs to see what is open.";
    if (!devtools) co_return std::string(kTabClosed);
    auto asking = chrome::chrome_http_json(state.browser.port, "/json/version");
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::string("Chrome was closed while I was waiting, so nothing was confirmed.");
    co_return std::string(kTabClosed);
  }
  const WaitOptions& options = state.options;
  if ((options.until_text || options.until_gone) && is_internal_browser_page(*record))
    co_return "The tab I was watching is no longer a web page (now " + page_display_label(*record) +
        "), so nothing was confirmed.";
  const std::string url = string_or_empty(member(*record, "url"));
  const std::string host = common::extract_url_host(url);
  if (!state.watched_host || *state.watched_host != host) {
    const auto rules = brain::resolve_permission_policy(brain, brain::AgentSelector::inherit());
    if (!may_watch_page(rules, options, host))
      co_return "The rules for " + (host.empty() ? std::string("this page") : host) +
          " don't let me read it, so I can't watch it. Wait a number of seconds instead, without until_text, "
          "until_gone or until_url.";
    state.watched_host = host;
  }
  if (!options.until_text && !options.until_gone) {
    const bool met = common::ascii_lower(url).find(common::ascii_lower(*options.until_url)) != std::string::npos &&
                     !truthy(member(*record, "loading"));
    co_return met ? ProbeOutcome(ConditionsMet{}) : ProbeOutcome(ConditionsNotMet{});
  }
  bj::object message{{"action", "waitFor"}};
  if (options.until_text) message["text"] = *options.until_text;
  if (options.until_gone) message["gone"] = *options.until_gone;
  if (options.until_url) message["url"] = *options.until_url;
  bj::value reply;
  if (devtools) {
    auto calling = call_page_in_chrome(std::move(message), state.tab, state.browser.port);
    reply = co_await std::move(calling);
  } else if (auto tabs = app_tab_access(brain)) {
    auto calling = call_page_in_tab(*tabs, std::move(message), state.tab);
    reply = co_await std::move(calling);
  }
  const bj::value* data = member(reply, "data");
  const bj::value* href = data ? member(*data, "href") : nullptr;
  if (href && href->is_string() && common::extract_url_host(href->get_string()) == host) {
    const bj::value* met = member(*data, "met");
    const bool is_met = truthy(member(reply, "ok")) && met && met->is_bool() && met->get_bool();
    co_return is_met ? ProbeOutcome(ConditionsMet{}) : ProbeOutcome(ConditionsNotMet{});
  }
  state.watched_host.reset();
  co_return ConditionsNotMet{};
}

asio::awaitable<std::string> navigate_tool(brain::Brain& brain, std::string url) {
  auto finding = get_active_tab(brain);
  auto tab = co_await std::move(finding);
  const auto number = tab ? tab_number(*tab) : std::nullopt;
  if (!number) co_return explain_missing_page(brain);
  auto target_address = navigation_target(*tab, url);
  if (target_address.index() == 1) co_return std::get<1>(target_address);
  const std::string address = std::get<0>(target_address);
  const std::string navigated = "Navigated to " + address + "." + std::string(kReadNewPage);
  const auto failed = [&address](const std::string& why) { return "Could not navigate to " + address + ": " + why + "."; };
  if (choose_agent_browser(brain).kind == AgentBrowser::Kind::AppTabs) {
    auto tabs = app_tab_access(brain);
    auto waiting = wait_for_tab_complete(brain, *number, navigation_settings().app_tab_limit, [&] {
      if (tabs && tabs->navigate_tab) tabs->navigate_tab(*number, address);
    });
    co_await std::move(waiting);
    co_return navigated;
  }
  auto ensuring = chrome::ensure_chrome(brain);
  const auto port = co_await std::move(ensuring);
  if (!port) co_return failed(explain_missing_page(brain));
  auto preparing = prepare_errand_context(*port);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return failed(prepared.error());
  auto resolving = chrome::resolve_page_target(*number, *port);
  auto target = co_await std::move(resolving);
  if (!target) co_return failed("no page open");
  chrome::set_active_target(*target);
  auto moving = chrome::navigate_target_and_wait(*port, *target, address);
  auto moved = co_await std::move(moving);
  if (!moved) co_return failed(moved.error());
  co_return navigated;
}

asio::awaitable<std::string> go_back_tool(brain::Brain& brain) {
  auto finding = get_active_tab(brain);
  auto tab = co_await std::move(finding);
  const auto number = tab ? tab_number(*tab) : std::nullopt;
  if (!number) co_return explain_missing_page(brain);
  const std::string went_back = std::string(kWentBack) + std::string(kReadNewPage);
  if (choose_agent_browser(brain).kind == AgentBrowser::Kind::AppTabs) {
    auto tabs = app_tab_access(brain);
    auto waiting = wait_for_tab_complete(brain, *number, navigation_settings().app_tab_limit, [&] {
      if (tabs && tabs->go_back) tabs->go_back(*number);
    });
    co_await std::move(waiting);
    co_return went_back;
  }
  auto ensuring = chrome::ensure_chrome(brain);
  const auto port = co_await std::move(ensuring);
  if (!port) co_return "Could not go back: " + explain_missing_page(brain) + ".";
  auto resolving = chrome::resolve_page_target(*number, *port);
  auto target = co_await std::move(resolving);
  if (!target) co_return std::string("Could not go back: no page open.");
  auto stepping = step_back_in_chrome(*port, *target);
  auto stepped = co_await std::move(stepping);
  if (!stepped) co_return "Could not go back: " + stepped.error() + ".";
  co_return went_back;
}

asio::awaitable<std::string> wait_tool(brain::Brain& brain, bj::value args) {
  const WaitOptions options = parse_wait_options(args);
  const auto start = Clock::now();
  const auto stopped = [&start] { return "Stopped after waiting " + elapsed_text(Clock::now() - start) + "."; };
  if (!options.conditional()) {
    auto sleeping = sleep_unless_stopped(brain, std::chrono::seconds(options.seconds));
    const auto slept = co_await std::move(sleeping);
    if (slept.stopped) co_return stopped();
    co_return "Waited " + std::to_string(options.seconds) + "s.";
  }
  auto finding = get_active_tab(brain);
  auto tab = co_await std::move(finding);
  const auto number = tab ? tab_number(*tab) : std::nullopt;
  if (!number) co_return explain_missing_page(brain);
  if ((options.until_text || options.until_gone) && is_internal_browser_page(*tab))
    co_return "This isn't a page I can watch (currently " + page_display_label(*tab) +
        "). Ask the user to open a normal website first.";
  WaitState state{options, *number, choose_agent_browser(brain), std::nullopt};
  if (state.browser.kind == AgentBrowser::Kind::DevTools) {
    auto ensuring = chrome::ensure_chrome(brain);
    state.browser.port = (co_await std::move(ensuring)).value_or(state.browser.port);
  }
  const auto deadline = start + std::chrono::seconds(options.seconds);
  const auto pause = navigation_settings().probe_pause;
  for (;;) {
    if (agent::current_run_stop_requested(brain)) co_return stopped();
    const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
    auto probing = rt::with_timeout(left, probe_wait_conditions(brain, state), stop_token(brain));
    auto outcome = co_await std::move(probing);
    if (outcome) {
      if (std::holds_alternative<ConditionsMet>(*outcome))
        co_return "Done waiting after " + elapsed_text(Clock::now() - start) + ": " +
            describe_wait_conditions(options) + ".";
      if (auto* final_text = std::get_if<std::string>(&*outcome)) co_return std::move(*final_text);
    }
    const auto remaining = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
    const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(std::min<Clock::duration>(pause, remaining));
    auto pausing = sleep_unless_stopped(brain, step);
    const auto paused = co_await std::move(pausing);
    if (paused.stopped) co_return stopped();
    if (Clock::now() >= deadline)
      co_return "Waited " + elapsed_text(Clock::now() - start) + "; not yet true: " +
          describe_wait_conditions(options) + ". Call read_page to see where the page is, or wait again.";
  }
}

asio::awaitable<bj::value> settle_page(brain::Brain& brain, std::uint64_t tab, std::chrono::milliseconds limit) {
  auto limited = rt::with_timeout(limit, call_page_action(brain, tab, bj::object{{"action", "settle"}}),
                                  rt::CancelToken());
  auto raced = race_with_stop(brain, std::move(limited));
  auto outcome = co_await std::move(raced);
  if (!outcome || !*outcome) co_return bj::value(nullptr);
  co_return std::move(**outcome);
}

asio::awaitable<void> wait_for_page_load(brain::Brain& brain, std::uint64_t tab, Clock::time_point deadline) {
  std::optional<std::uint16_t> port;
  const bool devtools = choose_agent_browser(brain).kind == AgentBrowser::Kind::DevTools;
  if (devtools) {
    auto ensuring = chrome::ensure_chrome(brain);
    port = co_await std::move(ensuring);
    if (!port) co_return;
  }
  auto tabs = devtools ? nullptr : app_tab_access(brain);
  for (;;) {
    if (agent::current_run_stop_requested(brain) || Clock::now() >= deadline) co_return;
    if (devtools) {
      auto reading = rt::with_timeout(std::chrono::milliseconds(500), chrome::page_ready_state(tab, *port),
                                      rt::CancelToken());
      auto state = co_await std::move(reading);
      if (state && *state && **state == "complete") co_return;
    } else if (tabs && tabs->get_tab) {
      const bj::value record = tabs->get_tab(tab);
      if (record.is_object() && !truthy(member(record, "loading"))) co_return;
    }
    auto pausing = rt::sleep(std::chrono::milliseconds(60), stop_token(brain));
    (void)co_await std::move(pausing);
  }
}

}  // namespace cvn::browser
