#include "brain/plugins/plugin_tokenizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

#include <utf8proc.h>

#include "common/text.hpp"

namespace cvn::plugins {
namespace {

constexpr std::string_view english_stop_words[] = {
    "about", "above", "after", "again", "all", "also", "am", "an", "and", "any", "are", "as", "at", "be",
    "been", "before", "being", "but", "by", "can", "could", "did", "do", "does", "doing", "for", "from", "had",
    "has", "have", "he", "her", "here", "him", "his", "how", "if", "in", "into", "is", "it", "its", "just",
    "me", "more", "most", "my", "no", "nor", "not", "now", "of", "off", "on", "once", "only", "or", "other",
    "our", "out", "over", "own", "same", "she", "should", "so", "some", "such", "than", "that", "the", "their",
    "them", "then", "there", "these", "they", "this", "those", "to", "too", "under", "until", "up", "very",
    "was", "we", "were", "what", "when", "where", "which", "while", "who", "whom", "why", "will", "with",
    "would", "you", "your", "yours", "please", "thanks", "thank", "thx", "hi", "hello", "hey", "ok", "okay",
    "yes", "yeah", "sure", "great", "cool", "nice", "let", "lets", "want", "need", "like", "much"};
constexpr std::string_view german_stop_words[] = {
    "aber", "alle", "als", "auch", "auf", "aus", "bei", "bin", "bis", "bitte", "danke", "das", "dass", "dem",
    "den", "der", "des", "die", "dies", "diese", "dir", "du", "ein", "eine", "einen", "einem", "einer", "er",
    "es", "fur", "hat", "habe", "ich", "ihr", "im", "ist", "ja", "kann", "mein", "meine", "mich", "mir", "mit",
    "nach", "nicht", "noch", "nur", "oder", "sie", "sind", "um", "und", "uns", "von", "vor", "war", "was",
    "wie", "wir", "zu", "zum", "zur", "uber", "hallo", "mal", "doch", "jetzt"};
constexpr std::string_view arabic_stop_words[] = {
    "في", "من", "الي", "علي", "عن", "مع", "هذا", "هذه", "ذلك", "التي", "الذي", "او", "ان", "انا", "انت",
    "هو", "هي", "نحن", "كان", "ما", "لا", "لم", "لن", "قد", "كل", "بعض", "يا", "شكرا", "مرحبا", "لو", "ثم",
    "هل", "اي", "عند", "حتي", "كيف", "متي", "اين", "ايضا", "فقط", "جدا", "لي", "له", "لها", "بين"};
static_assert(std::size(english_stop_words) == 123 && std::size(german_stop_words) == 67 &&
              std::size(arabic_stop_words) == 45);

const std::unordered_set<std::string_view>& stop_words() {
  static const auto* set = [] {
    auto* s = new std::unordered_set<std::string_view>;
    s->insert(std::begin(english_stop_words), std::end(english_stop_words));
    s->insert(std::begin(german_stop_words), std::end(german_stop_words));
    s->insert(std::begin(arabic_stop_words), std::end(arabic_stop_words));
    return s;
  }();
  return *set;
}

// Latin letters with marks to their base letters, a few Arabic letters to
// their common forms; the Arabic tatweel and short-vowel marks removed.
// Appends the folded form of c to out.
void fold_char(char32_t c, std::u32string& out) {
  auto in = [c](std::u32string_view set) { return set.find(c) != std::u32string_view::npos; };
  if (in(U"ÀÁÂÃÄÅĀ")) return out.push_back(U'A');
  if (c == U'Ç') return out.push_back(U'C');
  if (in(U"ÈÉÊËĒ")) return out.push_back(U'E');
  if (in(U"ÌÍÎÏ")) return out.push_back(U'I');
  if (c == U'Ñ') return out.push_back(U'N');
  if (in(U"ÒÓÔÕÖØŌ")) return out.push_back(U'O');
  if (in(U"ÙÚÛÜŪ")) return out.push_back(U'U');
  if (c == U'ß') {
    out.append(U"ss");
    return;
  }
  if (in(U"àáâãäåā")) return out.push_back(U'a');
  if (c == U'ç') return out.push_back(U'c');
  if (in(U"èéêëē")) return out.push_back(U'e');
  if (in(U"ìíîï")) return out.push_back(U'i');
  if (c == U'ñ') return out.push_back(U'n');
  if (in(U"òóôõöøō")) return out.push_back(U'o');
  if (in(U"ùúûüū")) return out.push_back(U'u');
  if (c == U'ý' || c == U'ÿ') return out.push_back(U'y');
  if (c == 0x0622 || c == 0x0623 || c == 0x0625) return out.push_back(0x0627);
  if (c == 0x0629) return out.push_back(0x0647);
  if (c == 0x0649) return out.push_back(0x064A);
  if (c == 0x0640 || (c >= 0x064B && c <= 0x0652)) return;
  out.push_back(c);
}

utf8proc_category_t category(char32_t c) {
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
}

bool is_ascii_lower(char32_t c) { return c >= U'a' && c <= U'z'; }
bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_alphabetic(char32_t c) {
  switch (category(c)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC:
      return true;
    default: return false;
  }
}

bool is_numeric(char32_t c) {
  const auto k = category(c);
  return k == UTF8PROC_CATEGORY_ND || k == UTF8PROC_CATEGORY_NL || k == UTF8PROC_CATEGORY_NO;
}

bool is_word_char(char32_t c) {
  return is_ascii_digit(c) || is_ascii_lower(c) || is_ascii_upper(c) || (c > 0xA9 && is_alphabetic(c)) ||
         (c > 0xB1 && is_numeric(c));
}

bool is_lower(char32_t c) { return is_ascii_lower(c) || category(c) == UTF8PROC_CATEGORY_LL; }
bool is_upper(char32_t c) {
  return is_ascii_upper(c) || (c > 0xBF && (category(c) == UTF8PROC_CATEGORY_LU ||
                                            utf8proc_isupper(static_cast<utf8proc_int32_t>(c))));
}

void append_lower(char32_t c, std::u32string& out) {
  // The one full lower-casing that is not a single character.
  if (c == 0x0130) {
    out.append(U"i\u0307");
    return;
  }
  out.push_back(static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
}

std::vector<std::u32string> split_chars(std::u32string_view text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (!is_word_char(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    if (!word.empty() && is_upper(c)) {
      const char32_t prev = text[i - 1];
      const bool next_lower = i + 1 < text.size() && is_lower(text[i + 1]);
      if (is_lower(prev) || is_ascii_digit(prev) || (is_upper(prev) && next_lower)) {
        words.push_back(std::move(word));
        word.clear();
      }
    }
    append_lower(c, word);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void stem_ascii(std::string& w) {
  if (w.size() <= 4) return;
  if (w.size() >= 6 && w.ends_with("ing")) {
    w.resize(w.size() - 3);
  } else if (w.ends_with("ed")) {
    w.resize(w.size() - 2);
  } else if (w.ends_with("es") && (w.ends_with("ses") || w.ends_with("xes") || w.ends_with("zes") ||
                                   w.ends_with("ches") || w.ends_with("shes"))) {
    w.resize(w.size() - 2);
  } else if (w.ends_with("s") && !w.ends_with("ss") && !w.ends_with("us") && !w.ends_with("is")) {
    w.resize(w.size() - 1);
  }
  if (w.size() > 4 && w.ends_with("e")) w.pop_back();
}

}  // namespace

bool is_plugin_stop_word(std::string_view token) { return stop_words().contains(token); }

std::vector<std::string> split_identifier_words(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& w : split_chars(common::decode_utf8(text))) out.push_back(common::encode_utf8(w));
  return out;
}

std::vector<std::string> tokenize_plugin_text(std::string_view text) {
  std::u32string folded;
  for (const char32_t c : common::decode_utf8(text)) fold_char(c, folded);
  std::vector<std::string> tokens;
  for (auto& chars : split_chars(folded)) {
    if (is_plugin_stop_word(common::encode_utf8(chars))) continue;
    if (chars.size() >= 4) {
      if (chars.front() == 0x0648) chars.erase(0, 1);
      if (chars.size() > 3 && chars[0] == 0x0627 && chars[1] == 0x0644) chars.erase(0, 2);
    }
    if (chars.size() < 2) continue;
    std::string word = common::encode_utf8(chars);
    if (is_plugin_stop_word(word)) continue;
    if (is_ascii(word)) stem_ascii(word);
    if (is_plugin_stop_word(word)) continue;
    tokens.push_back(std::move(word));
  }
  return tokens;
}

std::set<std::string> query_token_set(std::string_view text) {
  auto tokens = tokenize_plugin_text(common::take_chars(text, 2000));
  return {std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end())};
}

std::vector<float> score_plugin_tools(const PluginToolIndex& index, const std::set<std::uint16_t>& allowed,
                                      const std::set<std::string>& tokens) {
  static constexpr std::array<float, tool_field_count> weights{3.0f, 2.0f, 1.0f, 0.5f};
  std::vector<float> scores(index.tools.size(), 0.0f);
  if (index.tools.empty() || allowed.empty()) return scores;
  const auto n = static_cast<float>(index.tools.size());
  for (const auto& token : tokens) {
    const auto term = index.dictionary.find(token);
    if (term == index.dictionary.end() || term->second >= index.postings.size()) continue;
    const auto& postings = index.postings[term->second];
    const auto df = static_cast<float>(postings.size());
    const float idf = std::log((n - df + 0.5f) / (df + 0.5f) + 1.0f);
    for (const auto& p : postings) {
      if (p.tool >= index.tools.size()) continue;
      const auto& tool = index.tools[p.tool];
      if (!allowed.contains(tool.plugin)) continue;
      float sum = 0.0f;
      for (std::size_t i = 0; i < tool_field_count; ++i) {
        if (p.frequency[i] == 0) continue;
        const float average = index.average_field_length[i];
        const float norm =
            average > 0.0f ? 0.75f * static_cast<float>(tool.field_lengths[i]) / average + 0.25f : 1.0f;
        sum += static_cast<float>(p.frequency[i]) * weights[i] / norm;
      }
      scores[p.tool] += idf * sum / (sum + 1.2f);
    }
  }
  return scores;
}

std::uint64_t integer_relevance(float score) {
  const float scaled = score * 10000.0f;
  if (std::isnan(scaled) || scaled <= 0.0f) return 0;
  const float rounded = std::round(scaled);
  if (rounded >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

std::uint64_t slate_relevance(float now, float previous) { return integer_relevance(now + 0.5f * previous); }

std::vector<std::uint32_t> rank_by_relevance(const std::vector<std::uint64_t>& relevance) {
  std::vector<std::uint32_t> order(relevance.size());
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return relevance[a] > relevance[b]; });
  return order;
}

}  // namespace cvn::plugins
