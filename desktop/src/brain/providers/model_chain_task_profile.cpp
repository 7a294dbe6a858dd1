#include "brain/providers/model_chain_task_profile.hpp"

#include <array>
#include <string>
#include <vector>

#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"
#include "cvn-types/words.hpp"

namespace cvn::providers {

namespace {

constexpr std::array<std::string_view, 37> kSourceExtensions = {
    "rs",   "py",   "js",    "mjs",  "cjs",  "ts",    "tsx",    "jsx",   "go",   "java",
    "kt",   "cs",   "cpp",   "cc",   "c",    "h",     "hpp",    "rb",    "php",  "sql",
    "sh",   "ps1",  "toml",  "yaml", "yml",  "json",  "css",    "scss",  "html", "vue",
    "svelte", "swift", "dart", "lua", "gradle", "csproj", "dockerfile"};

constexpr std::array<std::string_view, 60> kCodeWords = {
    "code", "coding", "codebase", "function", "functions", "bug", "bugs", "debug", "compile", "compiler",
    "compiles", "refactor", "repo", "repository", "git", "commit", "pull request", "merge conflict", "unit test",
    "unit tests", "test suite", "cargo", "npm", "pnpm", "yarn", "pip", "regex", "script", "typescript", "javascript",
    "python", "rust", "golang", "kotlin", "java", "c++", "sql query", "stack trace", "traceback", "lint", "linter",
    "build error", "build fails", "api endpoint", "frontend", "backend", "dockerfile", "docker", "kubernetes",
    "command line", "cli", "null pointer", "segfault", "panicked", "syntax error", "type error", "undefined is not",
    "cannot find module", "npm install", "deploy"};

constexpr std::array<std::string_view, 42> kWebWords = {
    "go to", "navigate", "click", "fill in", "fill out", "log in", "log into", "sign in to", "search the web",
    "search online", "look up online", "google it", "website", "web page", "webpage", "browser", "browse",
    "book a", "booking", "screenshot", "my screen", "on screen", "on my desktop", "mouse", "type into", "youtube",
    "amazon", "linkedin", "gmail", "whatsapp", "facebook", "instagram", "remind me", "reminder", "schedule",
    "workflow", "remember that", "latest news", "weather", "price of", "buy", "order a"};

constexpr std::array<std::string_view, 21> kQuestionOpeners = {
    "what", "what's", "whats", "who", "when", "where", "why", "how", "define", "translate", "is",
    "are", "can", "does", "do", "which", "hi", "hello", "hey", "thanks", "thank"};

constexpr std::array<std::string_view, 11> kDomainEndings = {"de", "ai", "co", "uk", "eu", "com",
                                                             "org", "net", "dev", "app", "info"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  for (auto w : list)
    if (w == word) return true;
  return false;
}

// " word word ... " in lower case, so whole words and phrases are found by
// looking for them between blanks. A word is a run of letters and digits of
// any script, '+' and '\''.
std::string normalized_words(std::string_view lower) {
  std::string out = " ";
  bool in_word = false;
  for (std::size_t at = 0; at < lower.size();) {
    const auto d = types::decode_at(lower, at);
    at += d.len;
    if (types::is_alnum(d.cp) || d.cp == U'+' || d.cp == U'\'') {
      types::append_utf8(out, d.cp);
      in_word = true;
    } else if (in_word) {
      out.push_back(' ');
      in_word = false;
    }
  }
  if (in_word) out.push_back(' ');
  return out;
}

template <std::size_t N>
bool has_whole_word(const std::string& normalized, const std::array<std::string_view, N>& list) {
  for (auto w : list) {
    std::string needle = " ";
    needle += w;
    needle += ' ';
    if (normalized.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TaskProfile classify_task_text(std::string_view text, std::optional<std::uint32_t> pictures,
                               std::uint64_t extra_bytes) {
  TaskProfile p;
  const std::string lower = types::to_lower(text);
  const std::string normalized = normalized_words(lower);

  bool extension_token = false;
  bool domain_token = false;
  for (const auto& [offset, token] : types::split_white_space(lower)) {
    const auto dot = token.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    const std::string_view before = token.substr(0, dot);
    const std::string_view after = token.substr(dot + 1);
    extension_token = extension_token || is_one_of(after, kSourceExtensions);
    domain_token = domain_token || (before.find('/') == std::string_view::npos && is_one_of(after, kDomainEndings));
  }

  p.coding = text.find("```") != std::string_view::npos || extension_token || has_whole_word(normalized, kCodeWords);
  p.web = lower.find("http://") != std::string::npos || lower.find("https://") != std::string::npos ||
          lower.find("www.") != std::string::npos || domain_token || has_whole_word(normalized, kWebWords);
  p.images = pictures.value_or(0) > 0;
  p.long_input = extra_bytes + text.size() > kLongInputBytes;

  if (!p.images && !p.coding && !p.long_input && !p.web) {
    const std::string trimmed = common::trim_unicode(text, common::InvalidBytes::replace);
    const bool one_line = trimmed.find('\n') == std::string::npos && trimmed.find('\r') == std::string::npos;
    const bool short_enough = types::char_count(trimmed) <= 160;
    std::string_view first_word = std::string_view(normalized).substr(1);
    first_word = first_word.substr(0, first_word.find(' '));
    const bool asks = (!trimmed.empty() && trimmed.back() == '?') || is_one_of(first_word, kQuestionOpeners);
    p.quick_question = one_line && short_enough && asks;
  }
  return p;
}

}  // namespace cvn::providers
