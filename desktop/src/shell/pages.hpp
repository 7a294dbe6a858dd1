#pragma once
// The pages the `pw` scheme builds itself rather than reading them from the
// UI folder: the new-tab page, the error page and the crash page. Built anew
// for every request from the store's current content; every outside text is
// HTML-escaped before it enters a page.
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

namespace cvn::store {
class JsonStore;
}

namespace cvn::shell {

struct NewTabPage {
  std::string html;
  std::string nonce;  // of its one script element
};

NewTabPage build_newtab_page(const store::JsonStore& store);
std::string build_error_page(const store::JsonStore& store, std::string_view url, std::string_view code,
                             std::string_view desc);
std::string build_crash_page(const store::JsonStore& store, std::string_view url);

// "light" only when settings.theme is "light"; "dark" otherwise.
std::string read_page_theme(const store::JsonStore& store);

// The entry's `url` and `title` (the url when no string title); two empty
// texts for an entry that is no object.
std::pair<std::string, std::string> read_url_and_title(const boost::json::value& entry);
// The short name under a tile.
std::string tile_label(std::string_view url, std::string_view title);
// The tile of one history or bookmark entry.
std::string link_tile(const boost::json::value& entry);
// Among the most visited: more visits first, then the later visit.
bool frequency_order(const boost::json::value& a, const boost::json::value& b);

// Title and detail of the error page for a network error code.
std::pair<std::string, std::string> error_title_and_detail(std::string_view code, std::string_view desc);

}  // namespace cvn::shell
