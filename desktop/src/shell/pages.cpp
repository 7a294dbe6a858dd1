#include "shell/pages.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <utf8proc.h>

#include "shell/address.hpp"
#include "shell/history.hpp"
#include "shell/scheme_routes.hpp"
#include "store/json_store.hpp"
#include "common/text.hpp"

namespace cvn::shell {
namespace json = boost::json;

namespace {

constexpr std::size_t kTileLimit = 12;

struct WorkspaceLink {
  std::string_view path;
  std::string_view name;
  std::string_view strokes;  // inside the 24x24 icon
};

constexpr std::array<WorkspaceLink, 6> kWorkspaceLinks{{
    {"/app", "Chat & Tasks", R"(<path d="M21 12a8 8 0 0 1-11.6 7.1L4 20l1-4.6A8 8 0 1 1 21 12z"/>)"},
    {"/app/connect", "Calls & Remote PC",
     R"(<path d="M22 16.9v3a2 2 0 0 1-2.2 2 19.8 19.8 0 0 1-8.6-3.1 19.5 19.5 0 0 1-6-6A19.8 19.8 0 0 1 2.1 4.2 2 2 0 0 1 4.1 2h3a2 2 0 0 1 2 1.7c.1.9.4 1.8.7 2.7a2 2 0 0 1-.5 2.1L8 9.8a16 16 0 0 0 6 6l1.3-1.3a2 2 0 0 1 2.1-.4c.9.3 1.8.6 2.7.7a2 2 0 0 1 1.7 2z"/>)"},
    {"/app/meetings", "Meetings",
     R"(<rect x="3" y="4" width="18" height="18" rx="2"/><path d="M16 2v4M8 2v4M3 10h18"/>)"},
    {"/app/devices", "Devices", R"(<rect x="2" y="3" width="20" height="14" rx="2"/><path d="M8 21h8M12 17v4"/>)"},
    {"/app/usage", "Usage", R"(<path d="M3 3v18h18"/><path d="M7 15l4-4 3 3 5-6"/>)"},
    {"/app/billing", "Plan & billing", R"(<rect x="2" y="5" width="20" height="14" rx="2"/><path d="M2 10h20"/>)"},
}};

constexpr std::string_view kNewTabSheet = R"CSS(
:root{--bg:#f2f0e9;--panel:#fffdf8;--panel-2:#e9e6dc;--text:#1e211e;--dim:#60665e;--faint:#7a8078;--border:rgba(36,43,37,.11);--border-strong:rgba(36,43,37,.2);--accent:#e96536;--accent-hover:#c94e25;--accent-soft:rgba(233,101,54,.12);color-scheme:light}
html[data-theme="dark"]{--bg:#141715;--panel:#1d211e;--panel-2:#272c28;--text:#f3f0e8;--dim:#b5b9b1;--faint:#8e948c;--border:rgba(235,240,233,.1);--border-strong:rgba(235,240,233,.19);--accent:#ff7849;--accent-hover:#ff936d;--accent-soft:rgba(255,120,73,.15);color-scheme:dark}
@media (prefers-color-scheme:dark){html:not([data-theme]){--bg:#141715;--panel:#1d211e;--panel-2:#272c28;--text:#f3f0e8;--dim:#b5b9b1;--faint:#8e948c;--border:rgba(235,240,233,.1);--border-strong:rgba(235,240,233,.19);--accent:#ff7849;--accent-hover:#ff936d;--accent-soft:rgba(255,120,73,.15);color-scheme:dark}}
*{box-sizing:border-box}
html,body{margin:0;min-height:100%}
body{padding:12vh 24px 56px;background:radial-gradient(ellipse 60% 40% at 50% 0,var(--accent-soft),transparent 70%),var(--bg);color:var(--text);font:14px Aptos,"Avenir Next","Segoe UI Variable",system-ui,sans-serif}
.wrap{max-width:720px;margin:0 auto}
.brand{font:600 48px Bahnschrift,"Aptos Display","Trebuchet MS",system-ui,sans-serif;text-align:center;letter-spacing:-.02em;margin-bottom:28px}
.brand span{color:var(--accent)}
.search{position:relative;margin:0 0 10px}
.sico{position:absolute;left:18px;top:50%;transform:translateY(-50%);color:var(--faint);display:flex}
#q{width:100%;height:56px;border-radius:16px;border:1px solid var(--border-strong);background:var(--panel);color:var(--text);font:inherit;font-size:16px;padding:0 18px 0 50px;outline:none;transition:border-color .15s,box-shadow .15s}
#q:focus{border-color:var(--accent);box-shadow:0 0 0 4px var(--accent-soft)}
.hint{text-align:center;color:var(--dim);font-size:12px;margin:0 0 30px}
.sec{margin-top:26px}
.sech{font-size:12px;font-weight:600;text-transform:uppercase;letter-spacing:.06em;color:var(--faint);margin-bottom:12px}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(100px,1fr));gap:10px}
.tile{display:flex;flex-direction:column;align-items:center;gap:8px;padding:12px 6px;border-radius:14px;text-decoration:none;color:inherit;transition:background .15s}
.tile:hover{background:var(--panel-2)}
.ico{width:44px;height:44px;border-radius:14px;display:flex;align-items:center;justify-content:center;background:linear-gradient(135deg,var(--accent),#f28b4d);color:#fff;font-weight:700;font-size:18px}
.ico.ws{background:var(--accent-soft);color:var(--accent)}
.ico.ws svg{width:22px;height:22px}
.tname{font-size:12px;color:var(--dim);text-align:center;max-width:100%;overflow:hidden;display:-webkit-box;-webkit-line-clamp:2;-webkit-box-orient:vertical;word-break:break-word}
)CSS";

constexpr std::string_view kErrorSheet = R"CSS(
:root{--bg:#141715;--bg2:#1d211e;--bg3:#272c28;--fg:#f3f0e8;--dim:#b5b9b1;--border:#343a35;--accent:#ff7849;--soft:rgba(255,120,73,.15);color-scheme:dark}
html[data-theme="light"]{--bg:#f2f0e9;--bg2:#fffdf8;--bg3:#e9e6dc;--fg:#1e211e;--dim:#60665e;--border:#d8d6ce;--accent:#e96536;--soft:rgba(233,101,54,.12);color-scheme:light}
*{box-sizing:border-box}
html,body{margin:0;height:100%}
body{display:flex;align-items:center;justify-content:center;background:var(--bg);color:var(--fg);font:14px Aptos,"Segoe UI Variable",system-ui,sans-serif;padding:24px}
.center{max-width:540px;width:100%;padding:42px;border-radius:22px;background:var(--bg2);border:1px solid var(--border);box-shadow:0 18px 50px rgba(0,0,0,.25);text-align:center}
.big{font-size:56px;line-height:1;margin-bottom:16px}
h1{font-size:24px;margin:0 0 8px}
.host{color:var(--accent);margin:0 0 12px;word-break:break-all}
.detail{color:var(--dim);margin:0 0 10px}
.codeline{font:12px ui-monospace,Consolas,monospace;opacity:.6;margin:0 0 24px;word-break:break-all}
.actions{display:flex;gap:10px;justify-content:center;flex-wrap:wrap}
.btn{display:inline-block;padding:10px 18px;border-radius:12px;border:1px solid var(--border);background:var(--bg3);color:var(--fg);text-decoration:none}
.btn.primary{background:var(--accent);border-color:var(--accent);color:#fff}
)CSS";

// Handles the search form: an address opens as typed (or with https:// in
// front), anything else goes to the web search.
constexpr std::string_view kNewTabScript = R"JS(
(function(){var f=document.getElementById('sform'),q=document.getElementById('q');
f.addEventListener('submit',function(e){e.preventDefault();var v=q.value.trim();if(!v)return;
var hasScheme=/^[a-zA-Z]+:\/\//.test(v);var isAddr=hasScheme||(!/\s/.test(v)&&/^\S+\.\S{2,}/.test(v));
if(isAddr){location.href=hasScheme?v:'https://'+v;}else{location.href=')JS";
constexpr std::string_view kNewTabScriptEnd = R"JS('+encodeURIComponent(v);}});})();
)JS";

const char* kSearchIcon =
    R"(<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><circle cx="11" cy="11" r="7"/><path d="M20 20l-3.5-3.5"/></svg>)";

json::value local_value(const store::JsonStore& store, std::string_view key) {
  auto v = store.read_store_value(key);
  return v ? std::move(*v) : json::value();
}

std::string settings_theme(const store::JsonStore& store) {
  json::value settings = local_value(store, "settings");
  if (!settings.is_object()) return {};
  const json::value* t = settings.get_object().if_contains("theme");
  return t && t->is_string() ? std::string(t->get_string()) : std::string();
}

// The upper-case form of the first character; "?" for an empty text.
std::string tile_letter(std::string_view host) {
  if (host.empty()) return "?";
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(host.data()),
                            static_cast<utf8proc_ssize_t>(host.size()), &cp);
  if (n <= 0) return std::string(host.substr(0, 1));
  cp = utf8proc_toupper(cp);
  utf8proc_uint8_t buf[4];
  auto len = utf8proc_encode_char(cp, buf);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

std::string section(std::string_view heading, const std::vector<std::string>& tiles) {
  std::string out = "<div class=\"sec\"><div class=\"sech\">" + std::string(heading) + "</div><div class=\"grid\">";
  for (const auto& t : tiles) out += t;
  return out + "</div></div>";
}

std::string workspace_tile(const WorkspaceLink& w) {
  return "<a class=\"tile\" href=\"/go?path=" + percent_encode_all(w.path) + "\" title=\"" + html_escape(w.name) +
         "\"><span class=\"ico ws\"><svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
         "stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" +
         std::string(w.strokes) + "</svg></span><span class=\"tname\">" + html_escape(w.name) + "</span></a>";
}

std::optional<std::int64_t> parse_code(std::string_view code) {
  std::string_view digits = code;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Accumulate negatively so the smallest 64-bit value fits.
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::string error_head(std::string_view theme, std::string_view title) {
  return "<!doctype html><html data-theme=\"" + std::string(theme) + "\"><head><meta charset=\"utf-8\"><title>" +
         std::string(title) + "</title><style>" + std::string(kErrorSheet) + "</style></head><body>";
}

std::string start_page_button() { return "<a class=\"btn\" href=\"/newtab\">Start page</a>"; }

}  // namespace

std::string read_page_theme(const store::JsonStore& store) {
  return settings_theme(store) == "light" ? "light" : "dark";
}

std::pair<std::string, std::string> read_url_and_title(const json::value& entry) {
  if (!entry.is_object()) return {};
  const auto& o = entry.get_object();
  const json::value* u = o.if_contains("url");
  std::string url = u && u->is_string() ? std::string(u->get_string()) : std::string();
  const json::value* t = o.if_contains("title");
  std::string title = t && t->is_string() ? std::string(t->get_string()) : url;
  return {std::move(url), std::move(title)};
}

std::string tile_label(std::string_view url, std::string_view title) {
  const std::string trimmed_title = common::trim_unicode(title, common::InvalidBytes::keep);
  const std::string_view trimmed = trimmed_title;
  const std::string lower = common::lower_unicode(trimmed, common::InvalidBytes::keep);
  if (!trimmed.empty() && trimmed != url && !lower.starts_with("http://") && !lower.starts_with("https://")) {
    std::size_t best = std::string_view::npos;
    for (std::string_view sep : {" \u2014 ", " \u2013 ", " - ", " | "}) {
      const std::size_t at = trimmed.rfind(sep);
      if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) best = at;
    }
    if (best != std::string_view::npos && best > 0) {
      const std::string before = common::trim_unicode(trimmed.substr(0, best), common::InvalidBytes::keep);
      if (!before.empty()) return std::string(before);
    }
    return std::string(trimmed);
  }
  if (auto parsed = boost::urls::parse_uri(url); parsed && parsed->has_authority() && !parsed->encoded_host().empty()) {
    std::string_view path = parsed->encoded_path();
    while (path.ends_with('/')) path.remove_suffix(1);
    return host_of(url) + std::string(path);
  }
  return std::string(url);
}

std::string link_tile(const json::value& entry) {
  auto [url, title] = read_url_and_title(entry);
  const std::string host = host_of(url);
  return "<a class=\"tile\" href=\"" + html_escape(url) + "\" title=\"" + html_escape(title) +
         "\"><span class=\"ico\">" + html_escape(tile_letter(host)) + "</span><span class=\"tname\">" +
         html_escape(tile_label(url, title)) + "</span></a>";
}

bool frequency_order(const json::value& a, const json::value& b) {
  const auto va = int_member_or(a, "visits", 1), vb = int_member_or(b, "visits", 1);
  if (va != vb) return va > vb;
  return int_member_or(a, "ts", 0) > int_member_or(b, "ts", 0);
}

NewTabPage build_newtab_page(const store::JsonStore& store) {
  NewTabPage page;
  page.nonce = make_page_nonce();
  const std::string theme = settings_theme(store);

  std::vector<std::string> frequent;
  {
    json::array history = read_store_array(store, kHistoryKey);
    std::vector<json::value> sorted(history.begin(), history.end());
    std::stable_sort(sorted.begin(), sorted.end(), frequency_order);
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& e : sorted) {
      if (frequent.size() >= kTileLimit) break;
      auto [url, title] = read_url_and_title(e);
      if (!seen.emplace(tile_label(url, title), host_of(url)).second) continue;
      frequent.push_back(link_tile(e));
    }
  }
  std::vector<std::string> bookmarks;
  for (const auto& e : read_store_array(store, kBookmarksKey)) {
    if (bookmarks.size() >= kTileLimit) break;
    bookmarks.push_back(link_tile(e));
  }
  std::vector<std::string> workspace;
  for (const auto& w : kWorkspaceLinks) workspace.push_back(workspace_tile(w));

  std::string& h = page.html;
  h = "<!doctype html><html";
  if (theme == "dark" || theme == "light") h += " data-theme=\"" + theme + "\"";
  h += "><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
       "<title>New Tab</title><style>";
  h += kNewTabSheet;
  h += "</style></head><body><div class=\"wrap\"><div class=\"brand\">Corvane <span>OS</span></div>"
       "<form class=\"search\" id=\"sform\" autocomplete=\"off\"><span class=\"sico\" aria-hidden=\"true\">";
  h += kSearchIcon;
  h += "</span><input id=\"q\" name=\"q\" autofocus placeholder=\"Search the web or enter an address\" "
       "aria-label=\"Search the web or enter an address\"></form>"
       "<p class=\"hint\"><b>Ask the AI in the sidebar</b> to browse for you.</p>";
  h += section("Your workspace", workspace);
  if (!bookmarks.empty()) h += section("Bookmarks", bookmarks);
  if (!frequent.empty()) h += section("Frequently visited", frequent);
  h += "</div><script nonce=\"" + html_escape(page.nonce) + "\">";
  h += kNewTabScript;
  h += kWebSearchUrl;
  h += kNewTabScriptEnd;
  h += "</script></body></html>";
  return page;
}

std::pair<std::string, std::string> error_title_and_detail(std::string_view code, std::string_view desc) {
  const auto n = parse_code(code);
  if (n) {
    switch (*n) {
      case -106:
        return {"You appear to be offline", "Check your network connection and try again."};
      case -105: case -137:
        return {"This site can't be found", "We couldn't resolve the server's address. Check the URL for typos."};
      case -102: case -104: case -109:
        return {"This site can't be reached", "The server refused or could not accept the connection."};
      case -7: case -101: case -118:
        return {"The connection timed out", "The site took too long to respond."};
      case -2: case -3:
        return {"This page was not loaded", "The request was cancelled or could not complete."};
      default:
        if (*n >= -299 && *n <= -200)
          return {"Your connection is not private", "There's a problem with this site's security certificate."};
    }
  }
  return {"This page didn't load", desc.empty() ? "Something went wrong while loading this page." : ""};
}

std::string build_error_page(const store::JsonStore& store, std::string_view url, std::string_view code,
                             std::string_view desc) {
  const auto [title, detail] = error_title_and_detail(code, desc);
  std::string host = host_of(url);
  if (host.empty()) host = std::string(url);
  std::string codeline = html_escape(desc);
  if (!code.empty()) codeline += " (" + html_escape(code) + ")";
  std::string h = error_head(read_page_theme(store), "Can't load page");
  h += "<div class=\"center\"><div class=\"big\">\U0001F615</div><h1>" + html_escape(title) + "</h1><p class=\"host\">" +
       html_escape(host) + "</p><p class=\"detail\">" + html_escape(detail) + "</p><p class=\"codeline\">" + codeline +
       "</p><div class=\"actions\">";
  if (!url.empty()) h += "<a class=\"btn primary\" href=\"" + html_escape(url) + "\">Try again</a>";
  h += start_page_button() + "</div></div></body></html>";
  return h;
}

std::string build_crash_page(const store::JsonStore& store, std::string_view url) {
  std::string h = error_head(read_page_theme(store), "Tab crashed");
  h += "<div class=\"center\"><div class=\"big\">\U0001F4A5</div><h1>This tab has stopped responding</h1>"
       "<p class=\"detail\">The page crashed unexpectedly. You can reload it to try again.</p><div class=\"actions\">";
  if (!url.empty()) h += "<a class=\"btn primary\" href=\"" + html_escape(url) + "\">Reload</a>";
  h += start_page_button() + "</div></div></body></html>";
  return h;
}

}  // namespace cvn::shell
