#include "brain/browser/page_reading.hpp"

#include <algorithm>
#include <cmath>
#include <boost/url/parse.hpp>
#include <limits>

#include "brain/brain.hpp"
#include "brain/browser/dialog_words.hpp"
#include "brain/browser/page_access.hpp"
#include "brain/browser/page_bridge.hpp"
#include "brain/browser/page_tools.hpp"
#include "brain/browser/tabs.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::browser {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::size_t kFullElementLimit = 150;
constexpr std::int64_t kCompactSize = 3800;

// Characters (Unicode scalar values) of well-formed UTF-8.
std::int64_t char_count(std::string_view text) {
  return static_cast<std::int64_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Priority of each element: its entry when that is a whole number in 64
// signed bits, else 2.
std::int64_t priority_of(const bj::value& data, std::size_t i) {
  const bj::value* p = json_member(data, "priority");
  const bj::array* list = p ? p->if_array() : nullptr;
  if (!list || i >= list->size()) return 2;
  const bj::value& e = (*list)[i];
  if (e.is_int64()) return e.get_int64();
  if (e.is_uint64()) return e.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                ? static_cast<std::int64_t>(e.get_uint64())
                                : 2;
  if (e.is_double()) {
    const double x = e.get_double();
    if (std::isfinite(x) && x == std::trunc(x) && x >= -9.2233720368547758e18 && x < 9.2233720368547758e18)
      return static_cast<std::int64_t>(x);
  }
  return 2;
}

// The origin of an address whose origin is a tuple (special schemes other
// than file); none for an opaque one.
std::optional<std::string> tuple_origin(const boost::urls::url_view& u) {
  const std::string scheme = common::ascii_lower(u.scheme());
  std::string default_port;
  if (scheme == "http" || scheme == "ws") default_port = "80";
  else if (scheme == "https" || scheme == "wss") default_port = "443";
  else if (scheme == "ftp") default_port = "21";
  else return std::nullopt;
  if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
  std::string port(u.port());
  if (port.empty()) port = default_port;
  return scheme + "://" + common::ascii_lower(u.encoded_host()) + ":" + port;
}

// In compact form a link on the page's own site shows only its path, query
// and fragment.
std::string shorten_same_site_link(const std::string& line, const std::optional<std::string>& page_origin) {
  if (!page_origin) return line;
  const std::size_t gt = line.find('>');
  const std::string_view head = std::string_view(line).substr(0, gt);
  const std::size_t href = head.find(" href=");
  if (href == std::string_view::npos) return line;
  const std::size_t start = href + 6;
  const std::string address(head.substr(start));
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return line;
  const auto origin = tuple_origin(*parsed);
  if (!origin || *origin != *page_origin) return line;
  std::string path(parsed->encoded_path());
  if (path.empty()) path = "/";
  if (path.starts_with("//")) return line;
  std::string shortened = path;
  if (!parsed->encoded_query().empty()) shortened += "?" + std::string(parsed->encoded_query());
  if (!parsed->encoded_fragment().empty()) shortened += "#" + std::string(parsed->encoded_fragment());
  return line.substr(0, start) + shortened + (gt == std::string::npos ? std::string() : line.substr(gt));
}

std::optional<std::string> origin_of_page(const bj::value& data) {
  const bj::value* url = json_member(data, "url");
  if (!url || !url->is_string()) return std::nullopt;
  auto parsed = boost::urls::parse_uri(url->get_string());
  if (!parsed) return std::nullopt;
  return tuple_origin(*parsed);
}

bool is_whitespace_at(std::string_view s, std::size_t at, std::size_t& length) {
  const auto c = common::utf8_char_at(s, at);
  length = c.size;
  return c.size > 0 && !c.bad && common::is_unicode_whitespace(c.c);
}

}  // namespace

void clear_element_labels(brain::Brain& brain) {
  auto& table = brain.state<ElementLabels>();
  std::lock_guard lock(table.mutex);
  table.labels.clear();
}

void replace_element_labels(brain::Brain& brain, std::map<std::int64_t, std::string> labels) {
  auto& table = brain.state<ElementLabels>();
  std::lock_guard lock(table.mutex);
  table.labels = std::move(labels);
}

std::optional<std::string> element_label(brain::Brain& brain, std::int64_t index) {
  auto& table = brain.state<ElementLabels>();
  std::lock_guard lock(table.mutex);
  const auto it = table.labels.find(index);
  if (it == table.labels.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> element_lines(const bj::value& data) {
  std::vector<std::string> lines;
  const bj::value* elements = json_member(data, "elements");
  if (!elements || !elements->is_array()) return lines;
  for (const auto& e : elements->get_array()) lines.push_back(e.is_null() ? std::string() : json_value_to_js_string(e));
  return lines;
}

std::map<std::int64_t, std::string> parse_element_labels(const std::vector<std::string>& lines) {
  std::map<std::int64_t, std::string> out;
  for (const auto& line : lines) {
    std::string_view s = line;
    if (!s.starts_with('[')) continue;
    std::size_t at = 1;
    std::uint64_t index = 0;
    bool overflow = false;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      index = index * 10 + static_cast<std::uint64_t>(s[at] - '0');
      if (index > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) overflow = true;
      ++at;
    }
    if (at == 1 || overflow || at >= s.size() || s[at] != ']') continue;
    ++at;
    std::size_t spaces = 0;
    for (std::size_t length = 0; at < s.size() && is_whitespace_at(s, at, length); at += length) ++spaces;
    if (spaces == 0 || at >= s.size() || s[at] != '<') continue;
    const std::size_t gt = s.find('>', at);
    if (gt == std::string_view::npos) continue;
    std::string_view rest = s.substr(gt + 1);
    if (rest.find_first_of("\r\n") != std::string_view::npos) continue;
    std::size_t lead = 0;
    for (std::size_t length = 0; lead < rest.size() && is_whitespace_at(rest, lead, length); lead += length) {
    }
    rest.remove_prefix(lead);
    // Trailing whitespace: walk the characters and keep the end of the last
    // one that is not.
    std::size_t keep = 0;
    for (std::size_t i = 0, length = 0; i < rest.size(); i += std::max<std::size_t>(length, 1))
      if (!is_whitespace_at(rest, i, length)) keep = i + std::max<std::size_t>(length, 1);
    out[static_cast<std::int64_t>(index)] = std::string(rest.substr(0, keep));
  }
  return out;
}

std::string render_page_reading(const bj::value& data, const std::vector<std::string>& lines, bool compact) {
  const std::string url_part = "URL: " + member_js_text(data, "url");
  const std::string title_part = "Title: " + member_js_text(data, "title");
  const bj::value* text_value = json_member(data, "text");
  std::string text = text_value && json_value_is_truthy(*text_value) ? json_value_to_js_string(*text_value)
                                                                       : std::string("(no visible text)");

  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return priority_of(data, a) < priority_of(data, b); });

  std::vector<std::string> listed;
  if (!compact) {
    for (std::size_t i = 0; i < order.size() && i < kFullElementLimit; ++i) listed.push_back(lines[order[i]]);
  } else {
    const std::int64_t budget =
        std::clamp<std::int64_t>(std::max<std::int64_t>(kCompactSize - (char_count(url_part) + char_count(title_part) +
                                                                       std::min<std::int64_t>(char_count(text), 800) +
                                                                       200),
                                                        0),
                                 1000, 3000);
    const auto origin = origin_of_page(data);
    std::int64_t used = 0;
    for (std::size_t i : order) {
      std::string line = shorten_same_site_link(lines[i], origin);
      used += char_count(line) + 1;
      if (used > budget) break;
      listed.push_back(std::move(line));
    }
  }
  const std::size_t total = lines.size();
  const std::size_t kept = listed.size();
  const std::string header = "Interactive elements (showing " + std::to_string(kept) + " of " + std::to_string(total) +
                             "; dialog/on-screen first):";
  std::string list;
  if (total == 0) list = "(none found)";
  for (const auto& line : listed) {
    if (!list.empty() || &line != &listed.front()) list += '\n';
    list += line;
  }
  const std::string more = kept < total ? "\u2026(" + std::to_string(total - kept) +
                                              " more not shown: scroll or find_text to bring them up, then read_page)"
                                        : std::string();
  if (compact) {
    std::int64_t around = 0;
    for (std::string_view part : {std::string_view(url_part), std::string_view(title_part), std::string_view(header),
                                  std::string_view(list), std::string_view(more)})
      around += char_count(part) + 1;
    const std::int64_t limit = std::max<std::int64_t>(std::max<std::int64_t>(kCompactSize - 90 - around, 0), 800);
    if (char_count(text) > limit)
      text = common::take_chars(text, static_cast<std::size_t>(limit)) +
             "\n\u2026(more text below; find_text searches all of it)";
  }
  return url_part + "\n" + title_part + "\n\n" + header + "\n" + list + "\n" + more + "\n\nVisible text (truncated):\n" +
         text;
}

asio::awaitable<Result<PageReading>> read_active_page(brain::Brain& brain, bool compact) {
  clear_element_labels(brain);
  auto finding = active_web_page(brain, "There's no web page open to read (currently ",
                                 "). Ask the user to open a website in the browser, or paste the page's URL or text, "
                                 "and I'll read it.");
  auto page = co_await std::move(finding);
  if (!page) co_return fail(std::move(page).error());
  auto calling = call_page_action(brain, page->id, bj::object{{"action", "read_page"}, {"takeDialogs", true}});
  const bj::value reply = co_await std::move(calling);
  if (reply.is_null()) co_return fail("Could not read the page: no response.");
  const auto dialogs = dialogs_text(reply);
  const bj::value* ok = json_member(reply, "ok");
  if (!reply.is_object() || !ok || !json_value_is_truthy(*ok)) {
    std::string failure = "Could not read the page: " + with_full_stop(member_js_text(reply, "error"));
    if (dialogs) failure += "\n" + *dialogs;
    co_return fail(std::move(failure));
  }
  const bj::value* data_member = json_member(reply, "data");
  const bj::value data = data_member ? *data_member : bj::value(nullptr);
  const auto lines = element_lines(data);
  replace_element_labels(brain, parse_element_labels(lines));
  PageReading out;
  if (const bj::value* url = json_member(data, "url"); url && url->is_string()) out.url = url->get_string();
  out.text = render_page_reading(data, lines, compact);
  if (dialogs) out.text += "\n\n" + *dialogs;
  co_return out;
}

asio::awaitable<Result<bj::value>> observe_page(brain::Brain& brain) {
  auto finding = active_web_page(brain, "There's no web page open (currently ", ").");
  auto page = co_await std::move(finding);
  if (!page) co_return fail(std::move(page).error());
  auto calling = call_page_action(brain, page->id, bj::object{{"action", "observe"}});
  const bj::value reply = co_await std::move(calling);
  const bj::value* ok = json_member(reply, "ok");
  if (!ok || !json_value_is_truthy(*ok))
    co_return fail("Could not read the page: " + with_full_stop(member_js_text(reply, "error")));
  const bj::value* data = json_member(reply, "data");
  co_return data ? *data : bj::value(bj::object());
}

bj::value first_truthy_or_empty(const bj::value* a, const bj::value* b) {
  if (a && json_value_is_truthy(*a)) return *a;
  if (b && json_value_is_truthy(*b)) return *b;
  return bj::string();
}

asio::awaitable<Result<bj::value>> read_page_content(brain::Brain& brain) {
  auto finding = active_web_page(brain, "There's no web page open to read (currently ",
                                 "). Ask the user to open a website, or paste the page's URL or text.");
  auto page = co_await std::move(finding);
  if (!page) co_return fail(std::move(page).error());
  auto calling = call_page_action(brain, page->id, bj::object{{"action", "read_page"}});
  const bj::value reply = co_await std::move(calling);
  if (reply.is_null()) co_return fail("Could not read the page: no response.");
  const bj::value* ok = json_member(reply, "ok");
  if (!ok || !json_value_is_truthy(*ok))
    co_return fail("Could not read the page: " + with_full_stop(member_js_text(reply, "error")));
  const bj::value* data_member = json_member(reply, "data");
  const bj::value data = data_member ? *data_member : bj::value(bj::object());
  bj::object out;
  out["url"] = first_truthy_or_empty(json_member(data, "url"), json_member(page->tab, "url"));
  out["title"] = first_truthy_or_empty(json_member(data, "title"), json_member(page->tab, "title"));
  out["text"] = first_truthy_or_empty(json_member(data, "text"), nullptr);
  co_return bj::value(std::move(out));
}

asio::awaitable<std::string> read_page_tool(brain::Brain& brain) {
  auto reading = read_active_page(brain, false);
  auto got = co_await std::move(reading);
  co_return got ? std::move(got->text) : std::move(got).error();
}

}  // namespace cvn::browser
