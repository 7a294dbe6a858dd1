#include "brain/agent/turn_prompt.hpp"

#include <fmt/format.h>

#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/loop_helpers.hpp"
#include "brain/agent/run_context.hpp"
#include "brain/agent/step_notes.hpp"
#include "brain/agent/turn_messages.hpp"
#include "brain/prompts/system_prompt.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::agent {

namespace bj = boost::json;

namespace {

const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

bool truthy_member(const bj::value& settings, std::string_view key) {
  const auto* v = member(settings, key);
  return v && json_value_is_truthy(*v);
}

// The memory switches are on unless set to something false.
bool switch_on(const bj::value& settings, std::string_view key) {
  const auto* v = member(settings, key);
  return !v || json_value_is_truthy(*v);
}

std::string trimmed(std::string_view s) { return common::trim_unicode(s, common::InvalidBytes::replace); }

}  // namespace

std::string turn_system_prompt(const TurnPromptInputs& in) {
  std::string prompt = in.base_prompt;
  if (in.agent_label && !trimmed(in.agent_instructions).empty())
    prompt += fmt::format("\n\nYou are running as the \"{}\" agent. Follow these agent instructions:\n{}",
                          *in.agent_label, in.agent_instructions);
  if (const auto* list = member(in.config, "instructions"); list && list->is_array()) {
    for (const auto& e : list->get_array()) {
      const std::string text = trimmed(json_value_to_js_string(e));
      if (text.empty()) continue;
      prompt += "\n\nUser instruction (from config):\n" + common::take_chars(text, kConfigInstructionLimit);
    }
  }
  prompt += delegate_agents_note(in.agents);
  return prompt;
}

std::uint32_t read_rag_top_k(const bj::value& settings) {
  const auto* v = member(settings, "ragTopK");
  if (v && v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= UINT32_MAX)
    return static_cast<std::uint32_t>(v->get_int64());
  if (v && v->is_uint64() && v->get_uint64() <= UINT32_MAX) return static_cast<std::uint32_t>(v->get_uint64());
  return kDefaultRagTopK;
}

std::string join_prompt_and_context(const std::string& system_prompt, const std::string& context) {
  if (context.empty()) return system_prompt;
  return system_prompt + "\n\n" + context;
}

boost::asio::awaitable<TurnPrompt> assemble_turn_prompt(brain::Brain& brain, TurnPromptInputs inputs) {
  const auto hooks = agent_hooks(brain);
  TurnPrompt out;
  const std::string system_prompt = turn_system_prompt(inputs);

  std::string context;
  const auto add = [&context](std::string_view piece) {
    context += "\n\n";
    context += piece;
  };
  if (auto knowledge = hooks->knowledge_note(brain)) add(*knowledge);
  const auto* run_ref = member(inputs.settings, "_tamselRun");
  if (!(run_ref && run_ref->is_object())) {
    if (auto note = hooks->code_studio_note(brain)) add(*note);
  }
  if (const auto* o = inputs.settings.if_object()) {
    if (auto note = tamsel_context_note(brain, *o)) add(*note);
  }
  if (inputs.extra_context && !inputs.extra_context->empty()) add(*inputs.extra_context);
  if (prompts::mentions_browser(inputs.message))
    add("The user addressed this message to @browser: do it in the browser your browser tools drive. Reach the site "
        "with navigate or open_tab, read it with read_page, then act with click, fill, select_option and press_key "
        "by its numbers, reading the page again after it changes. Do not use desktop screenshots, the mouse, or "
        "another app's window for it. If the site wants a password, a code or a payment the user has not given you, "
        "stop at that step and ask for it.");
  if (truthy_member(inputs.settings, "ragEnabled") && truthy_member(inputs.settings, "ragAutoRetrieve")) {
    const std::uint32_t top_k = read_rag_top_k(inputs.settings);
    auto retrieval = hooks->retrieve_for_turn(brain, inputs.message, top_k);
    const auto rendered = co_await std::move(retrieval);
    std::size_t budget = kRetrievalBudget;
    const auto hits = fit_retrieval_hits(rendered, budget);
    if (!hits.empty()) {
      add(fmt::format("Relevant saved knowledge from the user's memory (may help; ignore if irrelevant):\n{}",
                      fmt::join(hits, "\n\n")));
      out.recalled_notice = recalled_notes_notice(hits.size());
    }
  }
  if (switch_on(inputs.settings, "memoryEnabled") && switch_on(inputs.settings, "memoryAutoRecall")) {
    auto recall = hooks->recall_memory_for_turn(brain, inputs.message, inputs.settings);
    const auto recalled = co_await std::move(recall);
    if (recalled && !recalled->empty())
      add("What you remember from working with this user before (may help; ignore if irrelevant):\n" + *recalled);
  }

  out.context = trimmed(context);
  out.system_prompt = join_prompt_and_context(system_prompt, out.context);
  co_return out;
}

}  // namespace cvn::agent
