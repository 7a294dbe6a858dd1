#include "brain/agent/fresh_read.hpp"

#include <algorithm>


#include "brain/agent/agent_hooks.hpp"
#include "brain/agent/loop_helpers.hpp"
#include "brain/agent/run_context.hpp"
#include "brain/agent/run_registry.hpp"
#include "brain/agent/step_notes.hpp"
#include "brain/brain.hpp"
#include "brain/settings/permission_policy.hpp"
#include "common/url_host.hpp"
#include "rt/time.hpp"

namespace cvn::agent {

namespace asio = boost::asio;
namespace bj = boost::json;
using Clock = std::chrono::steady_clock;

std::vector<brain::PermissionRule> tool_rules_for_agent(brain::Brain& brain, const std::optional<std::string>& agent) {
  return brain::resolve_permission_policy(brain, agent ? brain::AgentSelector::named(*agent)
                                                       : brain::AgentSelector::none());
}

namespace {


std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

bool allows_read(std::span<const brain::PermissionRule> rules, std::string_view host) {
  return brain::match_permission_rules(rules, "read_page", host) == brain::PermissionDecision::allow;
}

// Waits for the page after the action: true to read now, false to give up.
asio::awaitable<bool> wait_for_page(brain::Brain& brain, const AgentHooks& hooks, const std::optional<BrowserTab>& tab,
                                    Clock::time_point deadline, const FreshReadSettings& s) {
  if (!tab || !tab->id || hooks.is_own_page(tab->url)) co_return true;
  const std::int64_t id = *tab->id;
  if (tab->loading) {
    auto loaded = hooks.wait_tab_loaded(brain, id, deadline);
    co_await std::move(loaded);
  }
  auto settle = hooks.settle_page(brain, id, s.settle);
  const bj::value first = co_await std::move(settle);
  if (!settle_leaving(first)) {
    if (!page_is_settled(first)) {
      auto loaded = hooks.wait_tab_loaded(brain, id, deadline);
      co_await std::move(loaded);
    }
    co_return true;
  }
  const auto leaving_doc = settle_doc(first);
  for (;;) {
    if (Clock::now() >= deadline) co_return false;
    for (auto slept = std::chrono::milliseconds(0); slept < s.leaving_pause;) {
      const auto slice = std::min(s.sleep_slice, s.leaving_pause - slept);
      co_await rt::sleep(slice);
      slept += slice;
      if (current_run_stop_requested(brain)) co_return false;
    }
    const auto limit = std::min(s.settle, left_until(deadline));
    auto again = hooks.settle_page(brain, id, limit);
    const bj::value next = co_await std::move(again);
    if (page_is_settled(next) && settle_doc(next) != leaving_doc) co_return true;
  }
}

// The text to attach, or none.
asio::awaitable<std::optional<std::string>> text_to_attach(brain::Brain& brain, const AgentHooks& hooks,
                                                           const PageRead& read) {
  if (!is_current_run_orrin(brain)) co_return std::string(kFreshReadPrefix) + read.text;
  const auto session = get_current_orrin_errand_id(brain);
  if (session && session->starts_with("t:") && hooks.errand_has_own_browser(brain, session->substr(2)))
    co_return std::nullopt;
  auto wrap = hooks.wrap_untrusted_content(brain, read.text, "read_page", read.url);
  auto wrapped = co_await std::move(wrap);
  if (!wrapped) co_return std::nullopt;
  co_return prefix_untrusted_block(kFreshReadPrefix, *wrapped);
}

}  // namespace

asio::awaitable<FreshReadOutcome> read_page_after_actions(brain::Brain& brain, std::optional<std::string> agent,
                                                          std::vector<StepToolCall> calls, bj::array& results,
                                                          FreshReadSettings s) {
  std::vector<StepCall> step;
  step.reserve(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto* r = i < results.size() ? results[i].if_object() : nullptr;
    step.push_back({calls[i].name, calls[i].args, r ? result_content_text(*r) : std::string()});
  }
  const auto target = unobserved_page_action(step, step.size());
  if (!target.found || current_run_stop_requested(brain)) co_return FreshReadOutcome{};
  FreshReadOutcome out{true, target.position, 0};
  const auto start = Clock::now();
  const auto finish = [&] {
    out.ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return out;
  };
  const auto hooks = agent_hooks(brain);

  auto tab_op = hooks->active_browser_tab(brain);
  const auto tab = co_await std::move(tab_op);
  auto wait_op = wait_for_page(brain, *hooks, tab, start + s.deadline, s);
  const bool ready = co_await std::move(wait_op);
  if (!ready || current_run_stop_requested(brain)) co_return finish();

  const auto rules = tool_rules_for_agent(brain, agent);
  if (!allows_read(rules, common::extract_url_host(tab ? tab->url : std::string()))) co_return finish();
  const auto stop = current_run_stop_signal(brain).value_or(rt::CancelToken());
  auto read_op = hooks->read_active_page(brain);
  auto read = co_await rt::with_timeout(s.read_limit, std::move(read_op), stop);
  if (!read || !*read) co_return finish();
  const PageRead page = std::move(**read);
  if (!allows_read(rules, common::extract_url_host(page.url))) {
    hooks->clear_browser_tabs(brain);
    co_return finish();
  }

  const auto text = co_await text_to_attach(brain, *hooks, page);
  if (text && target.position < results.size()) {
    if (auto* result = results[target.position].if_object()) replace_trailing_text(*result, kReadPageHint, *text);
  }
  co_return finish();
}

}  // namespace cvn::agent
