#pragma once
// The models the ChatGPT Codex service offers the signed-in account, for the
// pages' model menu when OpenAI is used through the ChatGPT sign-in. Nothing
// is kept: every call asks the service again.
#include <chrono>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>

#include "brain/providers/chatgpt_auth.hpp"
#include "common/result.hpp"

namespace cvn::ui {
class CommandTable;
}

namespace cvn::providers {

struct ModelCallEnv;

inline constexpr std::string_view kCodexModelsPath = "/backend-api/codex/models?client_version=1.5.98";
inline constexpr std::string_view kCodexModelsUnreadable = "Could not read the ChatGPT model list: ";

struct CodexModelsSettings {
  std::chrono::milliseconds limit{30'000};  // the whole exchange
  ChatgptAuthSettings auth;
};

// [{id, label}] in the reply's order, or the sentence of the failure.
boost::asio::awaitable<Result<boost::json::array>> fetch_codex_models(const ModelCallEnv& env,
                                                                      CodexModelsSettings settings);

// codex_models (no arguments): fetch_codex_models for the brain.
void register_codex_models_commands(ui::CommandTable& table, CodexModelsSettings settings = {});

}  // namespace cvn::providers
