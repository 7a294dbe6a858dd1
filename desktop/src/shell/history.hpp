#pragma once
// Browsing history (`__history`) and bookmarks (`__bookmarks`): plain JSON
// arrays in the local area of the store, newest first. Each change reads and
// writes its list under the store's lock, so two changes never interleave.
// Writes raise no "storage-changed"; bookmark commands announce
// "bookmarks-changed" instead.
#include <cstdint>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace cvn::store {
class JsonStore;
}

namespace cvn::ui {
class CommandTable;
}

namespace cvn::shell {

inline constexpr std::string_view kHistoryKey = "__history";
inline constexpr std::string_view kBookmarksKey = "__bookmarks";
inline constexpr std::size_t kHistoryLimit = 1000;
inline constexpr std::size_t kBookmarkTitleLimit = 120;
inline constexpr std::size_t kHistoryQueryLimit = 8;

// Lowered, it begins with "http://" or "https://".
bool is_http_url(std::string_view address);

// The member of an object entry as a signed 64-bit integer; the fallback
// when the entry is no object or the member is missing or no integer.
std::int64_t int_member_or(const boost::json::value& entry, std::string_view key, std::int64_t fallback);

// The stored array; an empty list for anything else.
boost::json::array read_store_array(const store::JsonStore& store, std::string_view key);

// A visit of a web address, newest first; the program's own pages never enter.
void record_visit(store::JsonStore& store, std::string_view url, std::string_view title);
// A page title of an address already in the history; never creates an entry.
void update_history_title(store::JsonStore& store, std::string_view url, std::string_view title);
// At most 8 entries: the latest ones for an empty query, else the matches
// of url or title, most visited first.
boost::json::array history_query(const store::JsonStore& store, std::string_view q);

// Both answer the bookmark list after the call.
boost::json::array add_bookmark_entry(store::JsonStore& store, std::string_view url, std::string_view title);
boost::json::array remove_bookmark_entry(store::JsonStore& store, std::string_view url);

// history_query, bookmark_list, bookmark_add, bookmark_remove.
void register_history_commands(ui::CommandTable& table);

}  // namespace cvn::shell
