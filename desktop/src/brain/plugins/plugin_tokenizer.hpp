#pragma once
// The one tokenizer of all plugin search (English, German and Arabic text to
// comparable word stems), the identifier word splitter beneath it, and the
// BM25F relevance of plugin tools over the tool index of a hub snapshot.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cvn::plugins {

// Words of a text: runs of letters and digits, split again before a capital
// that follows a small letter or digit (and before the last capital of a
// run followed by a small letter), each lower-cased.
std::vector<std::string> split_identifier_words(std::string_view text);

// Folded, split, stop words dropped, Arabic prefixes and ASCII suffixes
// stripped; order and repeats kept.
std::vector<std::string> tokenize_plugin_text(std::string_view text);

// The distinct tokens of the first 2000 characters of a query.
std::set<std::string> query_token_set(std::string_view text);

bool is_plugin_stop_word(std::string_view token);

// ---- the tool index a hub snapshot builds and scoring reads

inline constexpr std::size_t tool_field_count = 4;  // name, plugin, description, parameters

struct IndexedTool {
  std::string routed;
  std::string card;
  std::array<std::uint32_t, tool_field_count> field_lengths{};
  std::uint16_t plugin = 0;
  std::uint16_t card_tokens = 0;
  std::uint8_t tool_class = 0;  // 0 read, 1 write, 2 destructive
};

struct ToolPosting {
  std::uint32_t tool = 0;
  std::array<std::uint16_t, tool_field_count> frequency{};
};

struct IndexedPlugin {
  std::string binding_id;
  std::string prefix;
  std::string label;
};

struct PluginToolIndex {
  std::vector<IndexedTool> tools;                         // by tool number
  std::map<std::string, std::uint32_t> dictionary;        // token -> term number
  std::vector<std::vector<ToolPosting>> postings;         // by term number
  std::array<float, tool_field_count> average_field_length{};
  std::unordered_map<std::string, std::uint32_t> by_routed_name;
  std::map<std::uint16_t, std::vector<std::uint32_t>> plugin_tools;
  std::map<std::string, std::set<std::uint16_t>> phrases;
  std::map<std::uint16_t, IndexedPlugin> plugins;
};

// One score per tool of the index; 0 for tools without a match or of a
// plugin outside `allowed`.
std::vector<float> score_plugin_tools(const PluginToolIndex& index, const std::set<std::uint16_t>& allowed,
                                      const std::set<std::string>& tokens);

// score x 10000 rounded half away from zero; negative and NaN give 0, values
// beyond the range the maximum.
std::uint64_t integer_relevance(float score);
// The turn slate's relevance: the score now plus half the previous one.
std::uint64_t slate_relevance(float now, float previous);

// Tool numbers by relevance, higher first, equal relevance by lower number.
std::vector<std::uint32_t> rank_by_relevance(const std::vector<std::uint64_t>& relevance);

}  // namespace cvn::plugins
