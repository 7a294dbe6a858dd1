#include "shell/worker_modes.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "mcp/studio_bridge_entry.hpp"

namespace cvn::shell {
namespace {

template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > std::int64_t{1} << 40) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

std::optional<std::string> value_after(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == flag) return i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

std::optional<StudioBridgeArgs> studio_bridge_args(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--studio-mcp");
  if (it == args.end()) return std::nullopt;
  if (it + 1 == args.end()) return std::nullopt;
  auto port = parse_studio_port(*(it + 1));
  if (!port) return std::nullopt;
  // A missing key or "-" means the key came in the environment, where other
  // users of the machine cannot read it from the process list.
  std::string key;
  if (it + 2 != args.end() && *(it + 2) != "-") {
    key = *(it + 2);
  } else if (const char* from_env = std::getenv(std::string(mcp::kStudioBridgeKeyEnv).c_str())) {
    key = from_env;
  }
  if (key.empty()) return std::nullopt;
  return StudioBridgeArgs{*port, std::move(key)};
}

}  // namespace

std::optional<std::uint16_t> parse_studio_port(std::string_view text) {
  return parse_decimal<std::uint16_t>(text, false);
}

std::optional<std::int32_t> parse_i32(std::string_view text) { return parse_decimal<std::int32_t>(text, true); }

std::optional<std::string> find_affinity_argument(const std::vector<std::string>& args) {
  return value_after(args, "--affinity");
}

std::optional<std::uint64_t> parse_affinity_mask(std::string_view text) {
  while (text.starts_with("0x")) text.remove_prefix(2);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  const auto first = text.find_first_not_of('0');
  if (first != std::string_view::npos && text.size() - first > 16) return std::nullopt;
  std::uint64_t mask = 0;
  std::from_chars(text.data(), text.data() + text.size(), mask, 16);
  return mask;
}

std::optional<SpeechWorkerConfig> parse_speech_worker_args(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--cvn-speech-worker") == args.end()) return std::nullopt;
  auto runtime = value_after(args, "--runtime");
  auto model = value_after(args, "--model");
  auto arch = value_after(args, "--arch");
  auto threads = value_after(args, "--threads");
  if (!runtime || !model || !arch || !threads) return std::nullopt;
  auto arch_n = parse_decimal<std::uint32_t>(*arch, false);
  auto threads_n = parse_i32(*threads);
  if (!arch_n || !threads_n) return std::nullopt;
  SpeechWorkerConfig c{*runtime, *model, *arch_n, std::clamp(*threads_n, 1, 2), std::nullopt};
  if (auto a = find_affinity_argument(args)) c.affinity = parse_affinity_mask(*a);
  return c;
}

Role choose_role(const std::vector<std::string>& args) {
  if (auto studio = studio_bridge_args(args)) return *studio;
  if (auto speech = parse_speech_worker_args(args)) return *speech;
  if (args.size() >= 2 && args[1] == "--cvn-embedding-worker") {
    if (args.size() != 5) return EmbeddingArgsWrong{};
    return EmbeddingWorkerArgs{args[2], args[3], parse_i32(args[4]).value_or(2)};
  }
  return DesktopRole{};
}

}  // namespace cvn::shell
