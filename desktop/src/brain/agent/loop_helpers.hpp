#pragma once
// Small readers and guards the agent loop shares. A JSON value read loosely
// as a number is json_value_to_f64 (common/json_convert.hpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::agent {

// A number as it is; a text read as the longest leading decimal number
// after its leading white space (no "inf", "nan" or hex); NaN otherwise.
double parse_json_number(const boost::json::value& v);

// The local date "%Y-%m-%d" by the machine's clock and time zone.
std::string today_date_text();

// The first of the two texts that is not blank, trimmed; none when both are.
std::optional<std::string> first_non_blank(const std::optional<std::string>& first, std::string_view second);

// The object's `text` when it is a JSON string.
std::optional<std::string> message_text(const boost::json::object& message);

// The owner's Tamsel chat tools.
bool is_tamsel_chat_tool(std::string_view name);
// Removes those and the code workspace's "ide_" tools; the rest keep their order.
void drop_owner_and_ide_tools(std::vector<boost::json::object>& tools);

// The rendered hits, in rank order, that fit the budget of characters: each
// costs its length plus 2; the first that does not fit ends the list.
std::vector<std::string> fit_retrieval_hits(const std::vector<std::string>& rendered, std::size_t& budget);

// Secrets an errand's tools may see, by errand key.
struct ErrandSecret {
  std::string value;
  bool may_be_encoded = false;  // each character may become three
  std::vector<std::string> variants;
  std::optional<std::uint64_t> ends_at_ms;
};
struct ErrandSecrets {
  std::mutex mutex;
  std::map<std::string, std::vector<ErrandSecret>, std::less<>> by_errand;
};
// 0 without an entry for the key; else 1 plus the longest form any secret
// still in force can take. The errand's live stream holds back one less.
std::size_t longest_errand_secret_length(ErrandSecrets& secrets, std::string_view errand_key, std::uint64_t now_ms);

inline constexpr std::size_t kReplyTextLimit = 20'000;  // bytes
// The finished step's reply, through its optional filter, cut at a character
// boundary to at most 20000 bytes; none when skipped or blank.
std::optional<std::string> capped_reply_text(std::string_view reply,
                                             const std::function<std::string(std::string_view)>& filter,
                                             bool skip);

// What the plugin hub offers a turn: one tool definition and a prompt text.
struct PluginSlate {
  std::optional<boost::json::object> tool;
  std::optional<std::string> prompt;
};
void apply_plugin_slate(PluginSlate slate, std::vector<boost::json::object>& tools, std::string& system_text);

// Readers of a page's settle answer {ok, data: {readyState, leaving, doc}}.
std::optional<std::string> settle_doc(const boost::json::value& answer);
bool settle_leaving(const boost::json::value& answer);
bool page_is_settled(const boost::json::value& answer);

}  // namespace cvn::agent
