#pragma once
// The roles of the one executable, chosen from the command line before
// anything else: the studio MCP bridge, the speech worker, the embedding
// worker, or the desktop program.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cvn::shell {

struct StudioBridgeArgs {
  std::uint16_t port = 0;
  std::string key;
};

struct SpeechWorkerConfig {
  std::string runtime;
  std::string model;
  std::uint32_t arch = 0;
  int threads = 1;  // 1 or 2
  std::optional<std::uint64_t> affinity;
};

struct EmbeddingWorkerArgs {
  std::string runtime;
  std::string model;
  std::int32_t threads = 2;
};

// The embedding switch with the wrong count of values: exit code 2.
struct EmbeddingArgsWrong {};
struct DesktopRole {};

using Role = std::variant<StudioBridgeArgs, SpeechWorkerConfig, EmbeddingWorkerArgs, EmbeddingArgsWrong, DesktopRole>;

inline constexpr int kEmbeddingArgsExitCode = 2;

// `args` is the whole command line, element 0 the program.
Role choose_role(const std::vector<std::string>& args);

// An unsigned decimal of 16 bits with one optional leading "+".
std::optional<std::uint16_t> parse_studio_port(std::string_view text);
// A signed 32-bit decimal with one optional sign.
std::optional<std::int32_t> parse_i32(std::string_view text);

std::optional<SpeechWorkerConfig> parse_speech_worker_args(const std::vector<std::string>& args);
// The argument after "--affinity", if any.
std::optional<std::string> find_affinity_argument(const std::vector<std::string>& args);
// Hexadecimal processor mask after every leading "0x" and an optional "+";
// at most 16 significant digits.
std::optional<std::uint64_t> parse_affinity_mask(std::string_view text);

}  // namespace cvn::shell
