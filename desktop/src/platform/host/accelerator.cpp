#include "platform/host/accelerator.hpp"

#include <array>
#include <optional>
#include <utility>

#include "common/text.hpp"

namespace cvn::host {
namespace {

// Named keys and the X11 symbol each stands for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kNamedKeys{{
    {"space", "space"},       {"enter", "Return"},     {"return", "Return"},
    {"tab", "Tab"},           {"escape", "Escape"},    {"esc", "Escape"},
    {"backspace", "BackSpace"}, {"delete", "Delete"},  {"del", "Delete"},
    {"insert", "Insert"},     {"home", "Home"},        {"end", "End"},
    {"pageup", "Prior"},      {"pagedown", "Next"},    {"up", "Up"},
    {"down", "Down"},         {"left", "Left"},        {"right", "Right"},
    {"arrowup", "Up"},        {"arrowdown", "Down"},   {"arrowleft", "Left"},
    {"arrowright", "Right"},  {"plus", "plus"},        {"minus", "minus"},
    {"comma", "comma"},       {"period", "period"},    {"slash", "slash"},
    {"backquote", "grave"},   {"printscreen", "Print"}, {"pause", "Pause"},
}};

std::optional<std::string> key_symbol(std::string_view token) {
  const std::string t = common::ascii_lower(token);
  if (t.size() == 1) {
    const char c = t[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return t;
    switch (c) {
      case '-': return "minus";
      case '=': return "equal";
      case ',': return "comma";
      case '.': return "period";
      case '/': return "slash";
      case ';': return "semicolon";
      case '`': return "grave";
      default: return std::nullopt;
    }
  }
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      n = n * 10 + (t[i] - '0');
    }
    if (n >= 1 && n <= 24 && t[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& [name, sym] : kNamedKeys) {
    if (t == name) return std::string(sym);
  }
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  bool have_key = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A "+" right after a separator is the key itself ("Ctrl++").
    if (plus == start && plus != std::string_view::npos && plus + 1 == text.size()) {
      plus = std::string_view::npos;
    }
    std::string_view token = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    if (token.empty()) return fail("The shortcut \"" + std::string(text) + "\" is malformed.");
    const std::string t = common::ascii_lower(token);
    if (have_key) return fail("The shortcut \"" + std::string(text) + "\" has more than one key.");
    if (t == "cmdorctrl" || t == "commandorcontrol" || t == "ctrl" || t == "control") {
      acc.ctrl = true;
    } else if (t == "shift") {
      acc.shift = true;
    } else if (t == "alt" || t == "option") {
      acc.alt = true;
    } else if (t == "super" || t == "meta" || t == "cmd" || t == "command") {
      acc.super = true;
    } else if (token == "+") {
      acc.key = "plus";
      have_key = true;
    } else if (auto sym = key_symbol(token)) {
      acc.key = *sym;
      have_key = true;
    } else {
      return fail("The shortcut \"" + std::string(text) + "\" names an unknown key \"" +
                  std::string(token) + "\".");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return fail("The shortcut \"" + std::string(text) + "\" has no key.");
  return acc;
}

}  // namespace cvn::host
