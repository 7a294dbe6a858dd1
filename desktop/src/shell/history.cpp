#include "shell/history.hpp"

#include <algorithm>
#include <limits>

#include <boost/json/object.hpp>

#include "common/ids.hpp"
#include "common/text.hpp"
#include "store/json_store.hpp"
#include "ui/app_state.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell {
namespace json = boost::json;

namespace {

json::array array_of(const json::value* stored) {
  if (stored && stored->is_array()) return stored->get_array();
  return {};
}

// The object entry whose `url` is exactly the address; malformed entries never match.
bool has_url(const json::value& entry, std::string_view url) {
  if (!entry.is_object()) return false;
  const json::value* u = entry.get_object().if_contains("url");
  return u && u->is_string() && u->get_string() == url;
}

std::string string_member(const json::value& entry, std::string_view key) {
  if (!entry.is_object()) return {};
  const json::value* v = entry.get_object().if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::int64_t now_ms() { return static_cast<std::int64_t>(common::now_unix_millis()); }

}  // namespace

std::int64_t int_member_or(const json::value& entry, std::string_view key, std::int64_t fallback) {
  if (!entry.is_object()) return fallback;
  const json::value* v = entry.get_object().if_contains(key);
  if (!v) return fallback;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->get_uint64());
  return fallback;
}

bool is_http_url(std::string_view address) {
  auto starts = [&](std::string_view prefix) {
    if (address.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = address[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

json::array read_store_array(const store::JsonStore& store, std::string_view key) {
  json::array out;
  store.read_local_raw(key, [&](const json::value* stored) { out = array_of(stored); });
  return out;
}

void record_visit(store::JsonStore& store, std::string_view url, std::string_view title) {
  if (!is_http_url(url)) return;
  store.update_local_raw(kHistoryKey, [&](const json::value* stored) -> std::optional<json::value> {
    json::array list = array_of(stored);
    json::value entry;
    auto it = std::find_if(list.begin(), list.end(), [&](const json::value& e) { return has_url(e, url); });
    if (it != list.end()) {
      entry = std::move(*it);
      list.erase(it);
      auto& o = entry.get_object();
      o["visits"] = int_member_or(entry, "visits", 1) + 1;
      o["ts"] = now_ms();
      if (!title.empty()) o["title"] = title;
    } else {
      entry = json::object{{"url", url}, {"title", title.empty() ? url : title}, {"visits", 1}, {"ts", now_ms()}};
    }
    list.insert(list.begin(), std::move(entry));
    if (list.size() > kHistoryLimit) list.resize(kHistoryLimit);
    return json::value(std::move(list));
  });
}

void update_history_title(store::JsonStore& store, std::string_view url, std::string_view title) {
  const std::string trimmed = common::trim_unicode(title, common::InvalidBytes::keep);
  if (trimmed.empty() || !is_http_url(url) || trimmed == url) return;
  store.update_local_raw(kHistoryKey, [&](const json::value* stored) -> std::optional<json::value> {
    json::array list = array_of(stored);
    auto it = std::find_if(list.begin(), list.end(), [&](const json::value& e) { return has_url(e, url); });
    if (it == list.end()) return std::nullopt;
    auto& o = it->get_object();
    const json::value* old = o.if_contains("title");
    if (old && old->is_string() && old->get_string() == trimmed) return std::nullopt;
    o["title"] = trimmed;
    return json::value(std::move(list));
  });
}

json::array history_query(const store::JsonStore& store, std::string_view q) {
  const std::string needle =
      common::lower_unicode(common::trim_unicode(q, common::InvalidBytes::keep), common::InvalidBytes::keep);
  json::array list = read_store_array(store, kHistoryKey);
  json::array out;
  if (needle.empty()) {
    for (std::size_t i = 0; i < list.size() && i < kHistoryQueryLimit; ++i) out.push_back(list[i]);
    return out;
  }
  std::vector<json::value> hits;
  for (auto& e : list) {
    if (common::lower_unicode(string_member(e, "url"), common::InvalidBytes::keep).find(needle) != std::string::npos ||
        common::lower_unicode(string_member(e, "title"), common::InvalidBytes::keep).find(needle) != std::string::npos)
      hits.push_back(std::move(e));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const json::value& a, const json::value& b) {
    return int_member_or(a, "visits", 1) > int_member_or(b, "visits", 1);
  });
  for (std::size_t i = 0; i < hits.size() && i < kHistoryQueryLimit; ++i) out.push_back(std::move(hits[i]));
  return out;
}

json::array add_bookmark_entry(store::JsonStore& store, std::string_view url, std::string_view title) {
  json::array answer;
  store.update_local_raw(kBookmarksKey, [&](const json::value* stored) -> std::optional<json::value> {
    json::array list = array_of(stored);
    if (url.empty() || !is_http_url(url) ||
        std::any_of(list.begin(), list.end(), [&](const json::value& e) { return has_url(e, url); })) {
      answer = std::move(list);
      return std::nullopt;
    }
    const std::string cut = common::take_chars(title.empty() ? url : title, kBookmarkTitleLimit);
    list.insert(list.begin(), json::object{{"url", url}, {"title", cut}, {"ts", now_ms()}});
    answer = list;
    return json::value(std::move(list));
  });
  return answer;
}

json::array remove_bookmark_entry(store::JsonStore& store, std::string_view url) {
  json::array answer;
  store.update_local_raw(kBookmarksKey, [&](const json::value* stored) -> std::optional<json::value> {
    json::array list = array_of(stored);
    json::array kept;
    for (auto& e : list)
      if (!has_url(e, url)) kept.push_back(std::move(e));
    answer = kept;
    return json::value(std::move(kept));
  });
  return answer;
}

void register_history_commands(ui::CommandTable& table) {
  auto app_of = [](const ui::CommandContext& cx) { return cx.state<ui::AppState>("state"); };
  table.add<"history_query">([app_of](const ui::CommandContext& cx, std::string q) -> Result<json::array> {
    auto app = app_of(cx);
    if (!app) return fail(app.error());
    return history_query(*(*app)->store, q);
  });
  table.add<"bookmark_list">([app_of](const ui::CommandContext& cx) -> Result<json::array> {
    auto app = app_of(cx);
    if (!app) return fail(app.error());
    return read_store_array(*(*app)->store, kBookmarksKey);
  });
  auto announce = [](ui::AppState& app, const json::array& list) {
    app.bus.broadcast_bus_event("bookmarks-changed", json::object{{"list", list}});
  };
  table.add<"bookmark_add">(
      [app_of, announce](const ui::CommandContext& cx, std::string url, std::string title) -> Result<json::array> {
        auto app = app_of(cx);
        if (!app) return fail(app.error());
        auto list = add_bookmark_entry(*(*app)->store, url, title);
        announce(**app, list);
        return list;
      });
  table.add<"bookmark_remove">([app_of, announce](const ui::CommandContext& cx, std::string url) -> Result<json::array> {
    auto app = app_of(cx);
    if (!app) return fail(app.error());
    auto list = remove_bookmark_entry(*(*app)->store, url);
    announce(**app, list);
    return list;
  });
}

}  // namespace cvn::shell
