#pragma once
// What a turn tells the model besides the conversation: the system prompt
// (base prompt, the agent's instructions, the person's standing
// instructions, the delegation roster) and the context (knowledge, workspace
// notes, retrieved notes, memories), joined once before the first step.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/settings/agent_registry.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::agent {

struct TurnPromptInputs {
  std::string base_prompt;                  // build_system_prompt's text
  std::optional<std::string> agent_label;   // with an agent profile
  std::string agent_instructions;           // the profile's prompt
  boost::json::value config;                // its `instructions` array is read
  std::vector<brain::AgentDefinition> agents;  // for the delegation roster
  boost::json::value settings;              // the turn's settings copy
  std::string message;                      // the person's message
  std::optional<std::string> extra_context;  // the request's `extraContext`
};

struct TurnPrompt {
  std::string system_prompt;  // the final one, context joined
  std::string context;        // trimmed
  // "🧠 Recalled …" for the caller to post as a notice, when notes were found.
  std::optional<std::string> recalled_notice;
};

inline constexpr std::size_t kConfigInstructionLimit = 8000;  // characters
inline constexpr std::uint32_t kDefaultRagTopK = 4;
// Characters of retrieved notes a turn takes (each costs its length plus 2).
inline constexpr std::size_t kRetrievalBudget = 2400;

// The system prompt before the context is joined: steps 1 to 4.
std::string turn_system_prompt(const TurnPromptInputs& inputs);
// `ragTopK` when it is a whole number of at least 0, else 4.
std::uint32_t read_rag_top_k(const boost::json::value& settings);
// The system prompt, and the trimmed context after two line breaks when not empty.
std::string join_prompt_and_context(const std::string& system_prompt, const std::string& context);

// Knowledge, the code-workspace note, retrieval and memory come from the
// modules that fill their slots; the Tamsel note from the run context.
boost::asio::awaitable<TurnPrompt> assemble_turn_prompt(brain::Brain& brain, TurnPromptInputs inputs);

}  // namespace cvn::agent
