#include "brain/browser/page_access.hpp"

#include <array>
#include <cmath>

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "brain/browser/browser_choice.hpp"
#include "brain/chrome/chrome_launch.hpp"
#include "brain/chrome/orrin_browser_hooks.hpp"
#include "brain/chrome/session_registry.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "common/url_host.hpp"
#include "rt/time.hpp"

namespace cvn::browser {

namespace bj = boost::json;

namespace {

constexpr std::array<std::string_view, 10> kNonWebPrefixes = {
    "chrome:", "edge:", "brave:", "opera:", "about:", "chrome-extension:", "moz-extension:", "devtools:",
    "view-source:", "file:"};

constexpr std::string_view kChatHasNoBrowser =
    "The chat has no browser. For work on a website, start an errand: an errand has Orrin's own browser.";
constexpr std::string_view kPageHidden =
    "The page is hidden while a filled field holds a secret. It shows again once the page changes: wait a moment, "
    "then read it again. orrin_login_fields still works.";
constexpr std::string_view kPersonUsesErrandBrowser =
    "The person is using this errand's browser now, so nothing was done on the page. Your next page step waits "
    "until they hand it back.";
constexpr std::string_view kErrandHasNoPage =
    "This errand has no page open in Orrin's browser yet. Call open_tab with the address to start one.";
constexpr std::string_view kProxyBypassed =
    "Orrin's browser is not going through its own proxy (a browser policy or an extension sets the proxy), so it "
    "opens no page. Tell the person; reading a public page with orrin_web_fetch still works.";
constexpr std::string_view kOrrinBrowserBusy =
    "Orrin's browser is busy with four other errands, so this errand has no page yet. Set it checking_back in a "
    "few minutes with orrin_errand_update, or end your turn.";
constexpr std::string_view kNoActiveTab = "No active tab found.";
constexpr std::string_view kChromeHasNoPage = "Chrome has no page open. Call open_tab to start one.";

constexpr double kMaxExactWhole = 9007199254740992.0;  // 2^53
constexpr std::chrono::milliseconds kStopCheck{100};

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A field of the tab as text: "" when absent or not truthy.
std::string tab_text(const bj::value& tab, std::string_view key) {
  const bj::object* o = tab.if_object();
  const bj::value* v = o ? o->if_contains(key) : nullptr;
  if (!v || !json_value_is_truthy(*v)) return {};
  return json_value_to_js_string(*v);
}

bool contains_word(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool before_ok = at == 0 || !is_word_byte(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool after_ok = end >= text.size() || !is_word_byte(text[end]);
    if (before_ok && after_ok) return true;
  }
  return false;
}

std::string trim(std::string_view text) { return common::trim_unicode(text, common::InvalidBytes::keep); }

// The display text of a truthy value, "" otherwise.
std::string json_text_or_empty(const bj::value* v) {
  if (!v || !json_value_is_truthy(*v)) return {};
  if (v->is_string()) return std::string(v->get_string());
  return json::dump(*v);
}

std::string explain_for_orrin_run(brain::Brain& brain) {
  const auto hooks = chrome::orrin_browser_hooks(brain);
  std::optional<std::string> errand;
  if (const auto run = agent::current_run_id()) errand = hooks->errand_id_of_run(brain, *run);
  if (!errand) return std::string(kChatHasNoBrowser);
  if (hooks->is_errand_page_hidden(brain, *errand)) return std::string(kPageHidden);
  const auto person_or_no_page = [&] {
    const std::int64_t now = rt::system_clock().wall_ms();
    return std::string(hooks->is_errand_browser_taken_over(brain, *errand, now) ? kPersonUsesErrandBrowser
                                                                                : kErrandHasNoPage);
  };
  std::string problem = persona_browser_problem(brain);
  if (hooks->errand_session_port(brain, *errand) && problem.empty()) return person_or_no_page();
  if (problem.empty())
    if (const auto port = persona_browser_port(brain); port && chrome::is_proxy_bypassed(*port))
      problem = kProxyBypassed;
  if (!problem.empty()) return problem;
  const auto slot = hooks->errand_page_slot(brain, *errand);
  if (!slot) return std::string(kOrrinBrowserBusy);
  if (slot->kind == 1 && slot->until_ms > rt::system_clock().wall_ms()) return std::string(kPersonUsesErrandBrowser);
  return std::string(kErrandHasNoPage);
}

}  // namespace

std::string js_number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  if (x == 0) return "0";  // negative zero too
  if (std::trunc(x) == x && std::fabs(x) <= kMaxExactWhole)
    return std::to_string(static_cast<std::int64_t>(x));
  std::string out;
  json::append_plain_decimal(out, x);
  return out;
}

std::string json_value_to_js_string(const bj::value& value) {
  switch (value.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::int64: return js_number_text(static_cast<double>(value.get_int64()));
    case bj::kind::uint64: return js_number_text(static_cast<double>(value.get_uint64()));
    case bj::kind::double_: return js_number_text(value.get_double());
    case bj::kind::array: {
      std::string out;
      bool first = true;
      for (const auto& e : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!e.is_null()) out += json_value_to_js_string(e);
      }
      return out;
    }
    default: return cvn::json_value_to_js_string(value);
  }
}

const bj::value* json_member(const bj::value& holder, std::string_view key) {
  const bj::object* o = holder.if_object();
  return o ? o->if_contains(key) : nullptr;
}

std::string member_js_text(const bj::value& holder, std::string_view key) {
  const bj::value* v = json_member(holder, key);
  return v ? json_value_to_js_string(*v) : std::string("undefined");
}

std::string page_display_label(const bj::value& tab) {
  if (std::string display = tab_text(tab, "display"); !display.empty()) return display;
  if (std::string url = tab_text(tab, "url"); !url.empty()) return url;
  return "the current page";
}

std::string explain_missing_page(brain::Brain& brain) {
  if (agent::is_current_run_orrin(brain)) return explain_for_orrin_run(brain);
  if (choose_agent_browser(brain).kind == AgentBrowser::Kind::AppTabs) return std::string(kNoActiveTab);
  const std::string note = chrome::chrome_note();
  if (!note.empty()) return "Chrome isn't available: " + note;
  return std::string(kChromeHasNoPage);
}

bool has_non_web_scheme(std::string_view text) {
  const std::string lower = common::ascii_lower(text);
  for (auto prefix : kNonWebPrefixes)
    if (lower.starts_with(prefix)) return true;
  return false;
}

bool is_internal_browser_page(const bj::value& tab) {
  if (!json_value_is_truthy(tab)) return true;
  const std::string url = tab_text(tab, "url");
  const std::string lower = common::ascii_lower(url);
  if (lower.size() > 2 && lower.starts_with("pw:")) return true;
  if (contains_word(lower, "pw.localhost")) return true;
  if (has_non_web_scheme(url)) return true;
  return has_non_web_scheme(tab_text(tab, "display"));
}

std::string normalize_navigation_url(std::string_view text) {
  const std::string trimmed = trim(text);
  if (trimmed.empty()) return {};
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (trimmed.size() > 1 && is_alpha(trimmed[0])) {
    std::size_t i = 1;
    while (i < trimmed.size() && (is_alpha(trimmed[i]) || (trimmed[i] >= '0' && trimmed[i] <= '9') ||
                                  trimmed[i] == '+' || trimmed[i] == '-' || trimmed[i] == '.'))
      ++i;
    if (std::string_view(trimmed).substr(i).starts_with("://")) return trimmed;
  }
  const std::string lower = common::ascii_lower(trimmed);
  if (lower.starts_with("about:") || lower.starts_with("chrome:") || lower.starts_with("edge:")) return trimmed;
  return "https://" + trimmed;
}

bool is_site_path(std::string_view trimmed) { return trimmed.starts_with('/') && !trimmed.starts_with("//"); }

std::string navigate_address(std::string_view address) {
  const std::string lower = common::ascii_lower(address);
  if (lower.starts_with("http://") || lower.starts_with("https://")) return std::string(address);
  return "https://" + std::string(address);
}

bool targets_non_web_address(std::string_view tool, const bj::value& arguments) {
  const bj::object* args = arguments.if_object();
  const bj::value* url = args ? args->if_contains("url") : nullptr;
  std::string candidate;
  if (tool == "open_tab") {
    const std::string address = trim(url && url->is_string() ? std::string_view(url->get_string()) : "");
    if (address.empty() || is_site_path(address)) return false;
    candidate = normalize_navigation_url(address);
  } else if (tool == "navigate") {
    const std::string address = json_text_or_empty(url);
    const std::string trimmed = trim(address);
    if (trimmed.empty() || is_site_path(trimmed)) return false;
    candidate = navigate_address(address);
  } else {
    return false;
  }
  if (common::ascii_lower(candidate) == "about:blank") return false;
  auto parsed = boost::urls::parse_absolute_uri(candidate);
  if (!parsed) return true;
  const std::string scheme = common::ascii_lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return true;
  // A web address needs a host a browser accepts, port included.
  return common::extract_url_host(candidate).empty();
}

boost::asio::awaitable<SleepOutcome> sleep_unless_stopped(brain::Brain& brain, std::chrono::milliseconds duration) {
  const auto start = std::chrono::steady_clock::now();
  const auto stop = agent::current_run_stop_signal(brain);
  for (;;) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (agent::current_run_stop_requested(brain)) co_return SleepOutcome{true, elapsed};
    if (elapsed >= duration) co_return SleepOutcome{false, elapsed};
    const auto step = std::min<std::chrono::steady_clock::duration>(duration - elapsed, kStopCheck);
    if (stop) {
      auto sleeping = rt::sleep(step, *stop);
      co_await std::move(sleeping);
    } else {
      auto sleeping = rt::sleep(step);
      co_await std::move(sleeping);
    }
  }
}

}  // namespace cvn::browser
