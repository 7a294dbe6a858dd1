#include "brain/ravik/prompt_words.hpp"

#include <vector>

#include "brain/agent/run_context.hpp"
#include "brain/providers/provider_ids.hpp"

namespace cvn::ravik {

namespace {

bool ravik_routes(const boost::json::value& settings) {
  if (!providers::read_auto_switch_enabled(settings)) return false;
  const auto* o = settings.if_object();
  const auto* a = o ? o->if_contains("autoSwitch") : nullptr;
  const auto* r = a && a->is_object() ? a->get_object().if_contains("ravik") : nullptr;
  return r && r->is_bool() && r->get_bool();
}

}  // namespace

std::string describe_ravik_for_prompt(const boost::json::value& settings, bool with_browse) {
  using agent::RavikKind;
  using agent::RavikMode;
  std::string out =
      "Ravik is this app's decision adviser: Oxmere's Ravik model, asked through the Corvane site. It answers small "
      "typed questions (pick one, yes or no, a score) with a calibrated confidence and never writes replies; you "
      "write the replies, and you are not Ravik. ";
  std::vector<std::string_view> decides;
  if (ravik_routes(settings)) decides.push_back("which model answers a turn while the model is Auto");
  const std::pair<RavikKind, std::string_view> kinds[] = {
      {RavikKind::tools, "which tool a task starts with"},
      {RavikKind::agents, "who takes a delegated task, and a new Tamsel task's assignee and priority"},
      {RavikKind::observations, "what an unclear tool result means"},
      {RavikKind::logs, "how a finished turn's log reads"},
      {RavikKind::computer, "each click and keystroke inside ravik_browse"},
  };
  for (const auto& [kind, words] : kinds)
    if (agent::read_ravik_decision_setting(settings, kind) == RavikMode::assisted) decides.push_back(words);
  if (!decides.empty()) {
    std::string joined;
    for (const auto d : decides) {
      if (!joined.empty()) joined += "; ";
      joined += d;
    }
    out += "Right now Ravik decides " + joined +
           ". A chat turn's Ravik decisions show in its Decisions block with their confidence, Tamsel's in the New "
           "task sheet; whatever Ravik is unsure of takes the normal path.";
  } else {
    out += "Ravik is switched off in Settings right now, so nothing in this chat asks it.";
  }
  if (with_browse)
    out +=
        " To hand a short, concrete browser sub-goal on the open page to Ravik, call ravik_browse with every value to "
        "type in the goal, then check the page it returns.";
  return out;
}

}  // namespace cvn::ravik
