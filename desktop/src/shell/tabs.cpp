#include "shell/tabs.hpp"

#include <algorithm>
#include <cmath>

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "shell/address.hpp"
#include "shell/history.hpp"
#include "shell/page_bridge.hpp"
#include "shell/scheme_routes.hpp"
#include "store/json_store.hpp"

namespace cvn::shell {
namespace json = boost::json;

namespace {

constexpr host::Rect kDefaultTabArea{380, 88, 900, 700};

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// The tab a command means: the id given; else the active tab; else the
// first tab. An id that is not open means none.
Tab* pick_target(TabsState& s, std::optional<std::uint64_t> id) {
  auto find = [&](std::uint64_t want) -> Tab* {
    for (auto& t : s.tabs)
      if (t.id == want) return &t;
    return nullptr;
  };
  if (id) return find(*id);
  if (s.active)
    if (Tab* t = find(*s.active)) return t;
  return s.tabs.empty() ? nullptr : &s.tabs.front();
}

Tab* tab_in_slot(TabsState& s, std::size_t slot) {
  for (auto& t : s.tabs)
    if (t.slot == slot) return &t;
  return nullptr;
}

bool has_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  for (char c : s.substr(0, colon))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

void emit_tab_updated(Browser& b, std::uint64_t id, json::object change, json::value tab) {
  json::object payload{{"tabId", id}, {"changeInfo", std::move(change)}, {"tab", std::move(tab)}};
  b.tab_updates.send(json::value(payload));
  b.app().bus.broadcast_bus_event("tab-updated", std::move(payload));
}

void reopen_if_blank(Browser& b, std::size_t slot, const std::string& address) {
  if (address == "about:blank") return;
  auto label = webview_for_slot(b, slot);
  if (!label) return;
  auto current = b.host().url(*label);
  if (current && *current == "about:blank") {
    log::write("tabs", "slot {} was still blank; opening {} again", slot, address);
    navigate_slot(b, slot, address);
  }
}

}  // namespace

// ---------------------------------------------------------------- pure helpers

std::string tab_label(std::size_t slot) { return fmt::format("tab-{}", slot); }

std::optional<std::string> internal_page_title(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return std::nullopt;
  const std::string scheme = common::ascii_lower(parsed->scheme());
  const std::string host = common::ascii_lower(parsed->encoded_host());
  if (scheme == "about") {
    if (parsed->encoded_path() == "blank") return "about:blank";
    return std::nullopt;
  }
  if (!((scheme == "pw" && host == "localhost") ||
        ((scheme == "http" || scheme == "https") && host == "pw.localhost")))
    return std::nullopt;
  const std::string_view path = without_trailing_slashes(parsed->encoded_path());
  if (path == "/newtab") return "New Tab";
  if (path == "/error") return "Can't load page";
  if (path == "/crash") return "Tab crashed";
  return std::nullopt;
}

json::value tab_json(const Tab& tab, bool active) {
  const auto internal = internal_page_title(tab.url);
  return json::object{{"id", tab.id},
                      {"url", tab.url},
                      {"display", display_url(tab.url)},
                      {"title", internal ? *internal : tab.title},
                      {"favicon", internal ? std::string() : tab.favicon},
                      {"loading", tab.loading},
                      {"canGoBack", !tab.back.empty()},
                      {"canGoForward", !tab.forward.empty()},
                      {"active", active}};
}

// ---------------------------------------------------------------- web views

std::optional<std::string> webview_for_slot(Browser& b, std::size_t slot) {
  if (slot >= kTabCount) return std::nullopt;
  std::string label = tab_label(slot);
  if (!b.host().webview_exists(label)) return std::nullopt;
  return label;
}

void navigate_slot(Browser& b, std::size_t slot, const std::string& address) {
  if (slot >= kTabCount) return;
  auto label = webview_for_slot(b, slot);
  if (!label) {
    {
      std::lock_guard lock(b.tabs_mutex);
      if (!b.tabs.ready) {
        b.tabs.pending[slot] = address;
        return;
      }
    }
    // A slot without a view shows nothing already.
    if (address == "about:blank") return;
  }
  const std::string target = to_webview_address(address);
  // The engine accepts a little more than a strict parser (spaces in paths);
  // what has no scheme at all is refused.
  if (auto parsed = boost::urls::parse_uri(target); !parsed && !has_scheme(target)) {
    log::write("tabs", "slot {} was asked to open an unparseable URL {}: {}", slot, address, parsed.error().message());
    return;
  }
  if (!label) {
    // The new view starts at the address itself: a blank first load would
    // race the address's own and could leave the tab on about:blank.
    SlotViewMaker make;
    {
      std::lock_guard lock(b.tabs_mutex);
      make = b.make_slot_view;
    }
    const Status made = make ? make(slot, target) : Status(fail("no web view is made for it"));
    if (made) return;
    // Two callers may race to make it: the loser navigates the winner's view.
    label = webview_for_slot(b, slot);
    if (!label) {
      log::write("tabs", "slot {} has no webview ({}); {} was not opened", slot, made.error(), address);
      return;
    }
  }
  if (auto done = b.host().navigate(*label, target); !done)
    log::write("tabs", "slot {} could not navigate to {}: {}", slot, address, done.error());
}

void mark_tabs_ready(Browser& b, SlotViewMaker make_view) {
  std::array<std::optional<std::string>, kTabCount> pending;
  {
    std::lock_guard lock(b.tabs_mutex);
    if (make_view) b.make_slot_view = std::move(make_view);
    b.tabs.ready = true;
    pending = std::exchange(b.tabs.pending, {});
  }
  for (std::size_t slot = 0; slot < kTabCount; ++slot)
    if (pending[slot]) navigate_slot(b, slot, *pending[slot]);
  layout_tabs(b);
}

void layout_tabs(Browser& b) {
  std::optional<std::size_t> active_slot;
  std::optional<TabBounds> bounds;
  {
    std::lock_guard lock(b.tabs_mutex);
    if (b.tabs.active)
      for (const auto& t : b.tabs.tabs)
        if (t.id == *b.tabs.active) active_slot = t.slot;
    bounds = b.tabs.bounds;
  }
  for (std::size_t slot = 0; slot < kTabCount; ++slot) {
    auto label = webview_for_slot(b, slot);
    if (!label) continue;
    host::Rect rect;
    if (active_slot && *active_slot == slot) {
      rect = bounds ? host::Rect{bounds->x, bounds->y, std::max(bounds->w, 1.0), std::max(bounds->h, 1.0)}
                    : kDefaultTabArea;
    } else {
      // Parked: moved away, size kept.
      auto now = b.host().bounds(*label);
      rect = now ? host::Rect{kParked, kParked, now->width, now->height}
                 : host::Rect{kParked, kParked, kDefaultTabArea.width, kDefaultTabArea.height};
    }
    (void)b.host().set_bounds(*label, rect);
  }
}

void set_tab_bounds(Browser& b, TabBounds bounds) {
  {
    std::lock_guard lock(b.tabs_mutex);
    b.tabs.bounds = bounds;
  }
  layout_tabs(b);
}

// ---------------------------------------------------------------- operations

json::value create_tab(Browser& b, std::optional<std::string> address, bool make_active) {
  std::unique_lock lock(b.tabs_mutex);
  auto& s = b.tabs;
  std::optional<std::size_t> slot;
  for (std::size_t i = 0; i < kTabCount; ++i)
    if (!s.slot_used[i]) {
      slot = i;
      break;
    }
  if (!slot) {
    // Eight tabs are open: the address goes to the active tab.
    const auto active = s.active;
    lock.unlock();
    if (address) navigate_tab(b, active, *address);
    return active ? get_tab(b, *active) : json::value(nullptr);
  }
  s.slot_used[*slot] = true;
  const std::uint64_t id = s.next_id++;
  const std::string url = address && !address->empty() ? normalize_address(*address) : std::string(kNewTabUrl);
  Tab tab;
  tab.url = url;
  tab.id = id;
  tab.slot = *slot;
  tab.loading = !internal_page_title(url);
  s.tabs.push_back(std::move(tab));
  if (make_active || !s.active) s.active = id;
  lock.unlock();

  navigate_slot(b, *slot, url);
  layout_tabs(b);
  save_and_announce_tabs(b);
  return get_tab(b, id);
}

void navigate_tab(Browser& b, std::optional<std::uint64_t> id, std::string address) {
  const std::string normalized = normalize_address(address);
  std::optional<std::size_t> slot;
  {
    std::lock_guard lock(b.tabs_mutex);
    if (Tab* t = pick_target(b.tabs, id)) slot = t->slot;
  }
  if (slot)
    navigate_slot(b, *slot, normalized);
  else
    create_tab(b, std::move(address), true);
}

void step_tab_history(Browser& b, std::optional<std::uint64_t> id, bool back) {
  std::size_t slot = 0;
  std::string address;
  {
    std::lock_guard lock(b.tabs_mutex);
    Tab* t = pick_target(b.tabs, id);
    if (!t) return;
    auto& from = back ? t->back : t->forward;
    auto& to = back ? t->forward : t->back;
    if (from.empty()) return;
    address = std::move(from.back());
    from.pop_back();
    to.push_back(t->url);
    t->url = address;
    slot = t->slot;
  }
  navigate_slot(b, slot, address);
  save_and_announce_tabs(b);
}

void reload_tab(Browser& b, std::optional<std::uint64_t> id) {
  std::size_t slot = 0;
  std::string address;
  {
    std::lock_guard lock(b.tabs_mutex);
    Tab* t = pick_target(b.tabs, id);
    if (!t) return;
    slot = t->slot;
    address = t->url;
  }
  navigate_slot(b, slot, address);
}

void switch_tab(Browser& b, std::uint64_t id) {
  std::optional<std::pair<std::size_t, std::string>> opened;
  {
    std::lock_guard lock(b.tabs_mutex);
    for (const auto& t : b.tabs.tabs)
      if (t.id == id) {
        b.tabs.active = id;
        opened.emplace(t.slot, t.url);
      }
  }
  if (opened) reopen_if_blank(b, opened->first, opened->second);
  layout_tabs(b);
  save_and_announce_tabs(b);
}

void remove_tab(Browser& b, std::uint64_t id) {
  std::optional<std::size_t> removed_slot;
  std::optional<std::pair<std::size_t, std::string>> now_active;
  {
    std::lock_guard lock(b.tabs_mutex);
    auto& s = b.tabs;
    auto it = std::find_if(s.tabs.begin(), s.tabs.end(), [&](const Tab& t) { return t.id == id; });
    if (it != s.tabs.end()) {
      removed_slot = it->slot;
      s.slot_used[it->slot] = false;
      s.tabs.erase(it);
      if (s.active == id) {
        if (s.tabs.empty()) {
          s.active.reset();
        } else {
          s.active = s.tabs.back().id;
          now_active.emplace(s.tabs.back().slot, s.tabs.back().url);
        }
      }
    }
  }
  if (removed_slot) navigate_slot(b, *removed_slot, "about:blank");
  if (now_active) reopen_if_blank(b, now_active->first, now_active->second);
  layout_tabs(b);
  save_and_announce_tabs(b);
}

json::value get_tab(Browser& b, std::uint64_t id) {
  std::lock_guard lock(b.tabs_mutex);
  for (const auto& t : b.tabs.tabs)
    if (t.id == id) return tab_json(t, b.tabs.active == id);
  return nullptr;
}

json::array query_tabs(Browser& b, const json::value& info) {
  const json::value* active = info.is_object() ? info.get_object().if_contains("active") : nullptr;
  const bool only_active = active && active->is_bool() && active->get_bool();
  std::lock_guard lock(b.tabs_mutex);
  json::array out;
  for (const auto& t : b.tabs.tabs) {
    const bool is_active = b.tabs.active == t.id;
    if (!only_active || is_active) out.push_back(tab_json(t, is_active));
  }
  return out;
}

std::optional<std::string> active_tab_label(Browser& b) {
  std::lock_guard lock(b.tabs_mutex);
  if (!b.tabs.active) return std::nullopt;
  for (const auto& t : b.tabs.tabs)
    if (t.id == *b.tabs.active) return tab_label(t.slot);
  return std::nullopt;
}

std::optional<std::size_t> tab_slot(Browser& b, std::uint64_t id) {
  std::lock_guard lock(b.tabs_mutex);
  for (const auto& t : b.tabs.tabs)
    if (t.id == id) return t.slot;
  return std::nullopt;
}

// ---------------------------------------------------------------- session

void save_and_announce_tabs(Browser& b) {
  json::array saved, tabs;
  std::size_t active_index = 0;
  std::optional<std::uint64_t> active;
  {
    std::lock_guard lock(b.tabs_mutex);
    active = b.tabs.active;
    for (const auto& t : b.tabs.tabs) {
      const bool is_active = active == t.id;
      // The active tab's place among the saved tabs: its own, or that of
      // the saved tab just before it when it is not saved itself.
      if (is_active) active_index = saved.empty() ? 0 : saved.size() - 1;
      std::string display = display_url(t.url);
      if (display.starts_with("http")) {
        saved.push_back(json::string(display));
        if (is_active) active_index = saved.size() - 1;
      }
      tabs.push_back(tab_json(t, is_active));
    }
  }
  b.app().store->set_storage_value(kSessionKey, json::object{{"tabs", std::move(saved)}, {"activeIndex", active_index}});
  b.app().bus.publish_bus_event(
      "main", "tabs-state",
      json::object{{"tabs", std::move(tabs)}, {"activeId", active ? json::value(*active) : json::value(nullptr)}});
}

void restore_tab_session(Browser& b) {
  std::vector<std::string> addresses;
  std::size_t active_index = 0;
  if (auto session = b.app().store->read_store_value(kSessionKey); session && session->is_object()) {
    const auto& o = session->get_object();
    if (const json::value* list = o.if_contains("tabs"); list && list->is_array())
      for (const auto& a : list->get_array())
        if (a.is_string()) addresses.emplace_back(a.get_string());
    active_index = static_cast<std::size_t>(std::max<std::int64_t>(0, int_member_or(*session, "activeIndex", 0)));
  }
  if (addresses.empty()) {
    create_tab(b, std::nullopt, true);
    return;
  }
  const std::size_t count = std::min(addresses.size(), kTabCount);
  const std::size_t active = std::min(active_index, count - 1);
  for (std::size_t i = 0; i < count; ++i) create_tab(b, addresses[i], i == active);
}

void shell_ready(Browser& b) {
  if (b.push_theme) b.push_theme();
  bool any = false;
  {
    std::lock_guard lock(b.tabs_mutex);
    any = !b.tabs.tabs.empty();
  }
  if (any)
    save_and_announce_tabs(b);
  else
    restore_tab_session(b);
}

void step_zoom(Browser& b, int step) {
  std::int32_t level = 0;
  if (step == 0)
    b.zoom_level.store(0);
  else
    level = b.zoom_level.fetch_add(step > 0 ? 1 : -1) + (step > 0 ? 1 : -1);
  const double factor = std::pow(1.2, level);
  auto label = active_tab_label(b);
  if (label) (void)b.host().set_zoom(*label, factor);
}

// ---------------------------------------------------------------- reports

void on_tab_navigation(Browser& b, std::size_t slot, const std::string& address) {
  json::value tab;
  std::uint64_t id = 0;
  bool own = false;
  {
    std::lock_guard lock(b.tabs_mutex);
    if (slot < kTabCount) b.tabs.not_answering[slot] = false;
    Tab* t = tab_in_slot(b.tabs, slot);
    if (!t) return;
    const std::string old_form = from_webview_address(t->url), new_form = from_webview_address(address);
    if (without_trailing_slashes(old_form) != without_trailing_slashes(new_form) && !t->url.empty() &&
        t->url != "about:blank") {
      t->back.push_back(t->url);
      t->forward.clear();
    }
    t->url = address;
    own = internal_page_title(address).has_value();
    t->loading = !own;
    id = t->id;
    tab = tab_json(*t, b.tabs.active == id);
  }
  record_visit(*b.app().store, display_url(address), "");
  emit_tab_updated(b, id, json::object{{"status", "loading"}, {"url", address}}, tab);
  if (own) emit_tab_updated(b, id, json::object{{"status", "complete"}}, tab);
  save_and_announce_tabs(b);
}

void on_tab_report(Browser& b, std::string_view label, const json::value& payload) {
  if (!label.starts_with("tab-")) return;
  std::string_view digits = label.substr(4);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return;
  const std::size_t slot = static_cast<std::size_t>(std::stoul(std::string(digits)));

  std::optional<std::pair<std::string, std::string>> title_update;
  std::optional<std::pair<std::uint64_t, json::value>> completed;
  bool loaded = false;
  {
    std::lock_guard lock(b.tabs_mutex);
    Tab* t = tab_in_slot(b.tabs, slot);
    if (!t) return;
    if (payload.is_object()) {
      const auto& o = payload.get_object();
      if (const json::value* title = o.if_contains("title"); title && title->is_string()) {
        t->title = std::string(title->get_string());
        title_update.emplace(display_url(t->url), t->title);
      }
      if (const json::value* icon = o.if_contains("favicon"); icon && icon->is_string())
        t->favicon = std::string(icon->get_string());
      const json::value* l = o.if_contains("loaded");
      loaded = l && l->is_bool() && l->get_bool();
      if (loaded && t->loading) {
        t->loading = false;
        completed.emplace(t->id, tab_json(*t, b.tabs.active == t->id));
      }
    }
  }
  if (title_update) update_history_title(*b.app().store, title_update->first, title_update->second);
  if (completed) emit_tab_updated(b, completed->first, json::object{{"status", "complete"}}, completed->second);
  if (loaded) reobserve_slot(b, slot);
  save_and_announce_tabs(b);
}

host::NavigationFilter tab_navigation_hook(std::weak_ptr<Browser> browser, std::size_t slot) {
  return [browser = std::move(browser), slot](const std::string& url) {
    if (auto b = browser.lock()) on_tab_navigation(*b, slot, url);
    return true;
  };
}

}  // namespace cvn::shell

namespace cvn::shell {

std::shared_ptr<Browser> register_browser(host::Host& host, std::shared_ptr<ui::AppState> app) {
  auto browser = std::make_shared<Browser>(host, std::move(app));
  if (!host.states().manage(browser)) return host.states().get<Browser>();
  return browser;
}

}  // namespace cvn::shell
