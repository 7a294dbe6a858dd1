#pragma once
// The model call with fallback: every request to a language model goes
// through stream_with_fallback or complete_with_fallback. With auto-switch on
// they walk the planned candidates across providers, classifying failures,
// cooling failing models down and skipping providers that cannot serve; with
// it off they stay on the chosen provider and walk its fallback models.
// Attempts run one after the other, never side by side, and stop as soon as
// the stop signal fires.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "brain/providers/provider_attempt.hpp"
#include "rt/cancel.hpp"

namespace cvn::providers {

inline constexpr std::string_view kNoModelAvailable = "No model available.";

// Stores the label as `served_by` and, when the reply's message is an
// object, as its `servedBy`.
void set_served_by(ModelReply& reply, const std::string& label);

// Pieces of the answer go to `on_text` and `on_thinking` as they come. A
// failure without text means the call was cancelled. `stop` absent: a fresh
// token that never fires.
boost::asio::awaitable<Outcome<ModelReply>> stream_with_fallback(ModelCallEnv env, boost::json::value settings,
                                                          boost::json::array conversation,
                                                          boost::json::array tool_defs, std::string system_prompt,
                                                          std::string memory_context, TextCallback on_text,
                                                          TextCallback on_thinking,
                                                          std::optional<rt::CancelToken> stop = std::nullopt);

// The same call without streaming.
boost::asio::awaitable<Outcome<ModelReply>> complete_with_fallback(ModelCallEnv env, boost::json::value settings,
                                                            boost::json::array conversation,
                                                            boost::json::array tool_defs, std::string system_prompt,
                                                            std::string memory_context,
                                                            std::optional<rt::CancelToken> stop = std::nullopt);

// The candidate chain of an auto-switch call: `conversation` already copied
// for the call; `on_text` empty: the attempts do not stream.
boost::asio::awaitable<Outcome<ModelReply>> run_model_candidates(const ModelCallEnv& env, const boost::json::value& settings,
                                                          const boost::json::array& conversation,
                                                          const boost::json::array& tool_defs,
                                                          const std::string& system_prompt,
                                                          const std::string& memory_context, TextCallback on_text,
                                                          TextCallback on_thinking, rt::CancelToken stop);

}  // namespace cvn::providers
