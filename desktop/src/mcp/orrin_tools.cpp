// Orrin's errand tools for other apps: the checks, the person's rules, the
// approval card for starting and stopping errands (one card of each kind at
// a time across every client), and the long wait of app_orrin_status (four
// at a time), which polls the persona's state without holding its lock.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/hook_slot.hpp"
#include "brain/orrin/errand_tool_schemas.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/settings_switches.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "common/ids.hpp"
#include "common/text.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "mcp/tool_routing.hpp"
#include "rt/time.hpp"

namespace bj = boost::json;
namespace asio = boost::asio;

namespace cvn::mcp {

namespace {

using Reply = std::pair<bool, bj::value>;
using brain::PermissionDecision;

constexpr std::array<std::string_view, 4> kOrrinTools = {"app_orrin_start", "app_orrin_list", "app_orrin_status",
                                                         "app_orrin_stop"};
constexpr std::string_view kOff = "Orrin is switched off. Turn it on in Settings → Advanced.";
constexpr std::array<std::string_view, 4> kTooMany = {
    "Orrin already has 50 open errands. Wait for one to finish, or stop one.",
    "Other apps already have 10 open Orrin errands. Wait for one to finish, or stop one.",
    "Other apps started 10 errands in the last hour, the most an hour allows. Try again later.",
    "Other apps started 30 errands in the last 24 hours, the most a day allows. Try again later."};
constexpr std::array<std::string_view, 5> kOpenStatuses = {"queued", "working", "needs_you", "waiting", "checking_back"};
constexpr std::array<std::string_view, 3> kFinalStatuses = {"done", "stopped", "failed"};

template <std::size_t N>
bool among(const std::array<std::string_view, N> &set, std::string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

bj::object persona_failure(std::string_view code, std::string_view sentence) {
  return bj::object{{"ok", false}, {"code", code}, {"error", sentence}};
}

// The persona writes its sentence under `message`; an app reads `error`.
bj::object orrin_mcp_reply(bj::object reply) {
  if (!reply.contains("message")) return reply;
  bj::object out;
  for (auto &[key, value] : reply) out[key == "message" ? bj::string_view("error") : key] = std::move(value);
  return out;
}

Reply finish(bj::object reply) {
  reply = orrin_mcp_reply(std::move(reply));
  const auto *ok = reply.if_contains("ok");
  const bool success = ok && ok->is_bool() && ok->get_bool();
  return {!success, std::move(reply)};
}

std::optional<bj::object> check_orrin_tool_args(std::string_view tool, const bj::object &args) {
  std::vector<std::string> declared;
  for (const auto &def : orrin::orrin_errand_tool_schemas()) {
    const auto *name = def.if_contains("name");
    if (!name || !name->is_string() || name->get_string() != tool) continue;
    const auto *params = def.if_contains("parameters");
    const auto *props = params && params->is_object() ? params->as_object().if_contains("properties") : nullptr;
    if (props && props->is_object())
      for (const auto &p : props->as_object()) declared.emplace_back(p.key());
  }
  for (const auto &arg : args) {
    if (std::find(declared.begin(), declared.end(), std::string_view(arg.key())) != declared.end()) continue;
    return persona_failure("bad_args", fmt::format("{} takes no argument called \"{}\".", tool,
                                                   common::take_chars(arg.key(), 60)));
  }
  return std::nullopt;
}

std::expected<std::string, bj::object> require_errand_id(const bj::object &args) {
  const auto *v = args.if_contains("errandId");
  if (!v || !v->is_string() || v->get_string().empty())
    return std::unexpected(persona_failure("bad_args", "Name the errand by its id in `errandId`."));
  return std::string(v->get_string());
}

std::optional<ErrandRecord> find_errand(brain::Brain &brain, const OrrinAppHooks &hooks, std::string_view id) {
  for (auto &e : hooks.read_errands(brain))
    if (e.id == id) return std::move(e);
  return std::nullopt;
}

std::optional<std::size_t> check_errand_start_limits(const std::vector<ErrandRecord> &errands, std::int64_t now) {
  std::size_t open = 0, open_by_apps = 0, last_hour = 0, last_day = 0;
  for (const auto &e : errands) {
    const bool is_open = among(kOpenStatuses, e.status);
    open += is_open;
    if (!e.by_other_app) continue;
    open_by_apps += is_open;
    const std::int64_t age = now - std::min(e.created_at, now);
    last_hour += age < 3'600'000;
    last_day += age < 86'400'000;
  }
  if (open >= 50) return 0;
  if (open_by_apps >= 10) return 1;
  if (last_hour >= 10) return 2;
  if (last_day >= 30) return 3;
  return std::nullopt;
}

std::string errand_start_detail(const ErrandStart &start) {
  const auto begins = common::take_chars(start.text, 300);
  const bool longer = begins.size() < start.text.size();
  std::size_t chars = 0;
  for (unsigned char c : start.text) chars += (c & 0xC0) != 0x80;
  return fmt::format("Title: {}\nRequest: {} characters\nDone when: {}\nSteps: {}\nThe request begins: {}{}",
                     start.title, chars, start.done_when, start.steps, begins, longer ? " ..." : "");
}

// The status word, open waits and update time a reply or the state shows.
struct ErrandSummary {
  std::string status;
  std::size_t waits = 0;
  bj::value updated_at;
  bool operator==(const ErrandSummary &o) const {
    return status == o.status && waits == o.waits && updated_at == o.updated_at;
  }
};

ErrandSummary errand_status_summary(const bj::object &reply) {
  ErrandSummary s;
  if (const auto *e = reply.if_contains("errand"); e && e->is_object()) {
    if (const auto *st = e->as_object().if_contains("status"); st && st->is_string()) s.status = st->get_string();
    if (const auto *u = e->as_object().if_contains("updatedAt")) s.updated_at = *u;
  }
  if (const auto *w = reply.if_contains("waitsFor"); w && w->is_array()) s.waits = w->as_array().size();
  return s;
}

bool reply_ok(const bj::object &reply) {
  const auto *ok = reply.if_contains("ok");
  return ok && ok->is_bool() && ok->get_bool();
}

std::optional<std::int64_t> whole_seconds(const bj::object &args) {
  const auto *v = args.if_contains("waitSeconds");
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v->get_uint64(), 1u << 30));
  if (v->is_double() && std::isfinite(v->get_double()) && std::trunc(v->get_double()) == v->get_double())
    return static_cast<std::int64_t>(std::clamp(v->get_double(), -1e9, 1e9));
  return std::nullopt;
}

// Waits until the errand changes, ends or asks the person, then reads it again.
asio::awaitable<bj::object> wait_for_change(brain::Brain &brain, const OrrinAppHooks &hooks, const bj::object &args,
                                            bj::object first) {
  const auto seconds = whole_seconds(args);
  if (!seconds || *seconds <= 0 || !reply_ok(first)) co_return first;
  const auto kept = errand_status_summary(first);
  if (kept.waits > 0 || among(kFinalStatuses, kept.status)) co_return first;
  SlotHold slot(orrin_status_waits);
  if (!slot) co_return first;
  auto id = require_errand_id(args);
  if (!id) co_return first;

  const auto &timings = brain.state<AppToolTimings>();
  const auto cap = std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(*seconds), timings.orrin_wait_cap);
  const auto deadline = std::chrono::steady_clock::now() + cap;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    co_await rt::sleep(std::min<std::chrono::steady_clock::duration>(left, timings.orrin_poll));
    if (!brain::is_orrin_enabled(brain.store())) co_return persona_failure("off", kOff);
    const auto now = find_errand(brain, hooks, *id);
    if (!now || now->open_waits > 0 || among(kFinalStatuses, now->status)) break;
    if (ErrandSummary{now->status, now->open_waits, now->updated_at} == kept) continue;
    break;
  }
  auto again = hooks.run_orrin_app_request(brain, "app_orrin_status", bj::object{{"errandId", *id}});
  co_return co_await std::move(again);
}

asio::awaitable<bj::object> run_request(brain::Brain &brain, const OrrinAppHooks &hooks, const std::string &name,
                                        const bj::object &args) {
  if (auto opened = hooks.open_orrin_for_app(brain); !opened) co_return std::move(opened.error());
  auto request = hooks.run_orrin_app_request(brain, name, args);
  bj::object reply = co_await std::move(request);
  if (name != "app_orrin_status") co_return reply;
  auto wait = wait_for_change(brain, hooks, args, std::move(reply));
  co_return co_await std::move(wait);
}

// The card for a start or a stop; the failure that ends the call, or none
// when the person allowed it.
asio::awaitable<std::optional<bj::object>> ask_person(brain::Brain &brain, const OrrinAppHooks &hooks,
                                                      const std::string &name, const bj::object &args) {
  const bool start = name == "app_orrin_start";
  SlotHold slot(start ? orrin_start_approvals : orrin_stop_approvals);
  if (!slot)
    co_return persona_failure("busy",
                              "The person has not yet answered this request from another app in the Corvane app. Try "
                              "again once they have.");
  if (auto bad = check_orrin_tool_args(name, args)) co_return bad;
  std::string label;
  std::string detail;
  if (start) {
    auto fields = hooks.parse_errand_start(args);
    if (!fields) co_return std::move(fields.error());
    if (auto opened = hooks.open_orrin_for_app(brain); !opened) co_return std::move(opened.error());
    const auto now = static_cast<std::int64_t>(common::now_unix_millis());
    if (auto broken = check_errand_start_limits(hooks.read_errands(brain), now))
      co_return persona_failure("too_many", kTooMany[*broken]);
    label = "Another app wants Orrin to start an errand";
    detail = errand_start_detail(*fields);
  } else {
    auto id = require_errand_id(args);
    if (!id) co_return std::move(id.error());
    if (auto opened = hooks.open_orrin_for_app(brain); !opened) co_return std::move(opened.error());
    auto errand = find_errand(brain, hooks, *id);
    if (!errand) co_return persona_failure("not_found", "There is no Orrin errand by that id.");
    label = "Another app wants Orrin to stop an errand";
    detail = errand->title;
  }
  bj::object action{{"name", name}, {"label", label}, {"detail", detail}};
  const auto ttl = brain.state<AppToolTimings>().card_ttl;
  auto card = tools::request_confirmation(brain, common::new_uuid_v4(), std::move(action), "", ttl);
  const chat::ConfirmAnswer answer = co_await std::move(card);
  if (!answer.approved) co_return persona_failure("declined", "The person did not allow this in the app.");
  if (!brain::is_orrin_enabled(brain.store())) co_return persona_failure("off", kOff);
  co_return std::nullopt;
}

}  // namespace

PermissionDecision needs_orrin_approval(std::string_view name, PermissionDecision decision) {
  if (decision == PermissionDecision::ask && name != "app_orrin_start" && name != "app_orrin_stop")
    return PermissionDecision::allow;
  return decision;
}

asio::awaitable<Reply> handle_orrin_app_tool(brain::Brain &brain, std::string name, bj::value args_value) {
  if (!among(kOrrinTools, name))
    co_return finish(persona_failure("unknown_verb", fmt::format("Orrin has no tool called {}.", common::take_chars(name, 80))));
  if (!args_value.is_object()) co_return finish(persona_failure("bad_args", "Orrin's tools take an object of arguments."));
  const auto &args = args_value.as_object();
  if (!brain::is_orrin_enabled(brain.store())) co_return finish(persona_failure("off", kOff));
  const auto hooks = brain::read_hook_slot<OrrinAppHooks>(brain);
  if (common::not_built_slot(hooks->run_orrin_app_request))
    co_return finish(persona_failure("unavailable", tool_not_available(name)));

  const auto rules = brain::resolve_permission_policy(brain, brain::AgentSelector::none());
  const auto decision = needs_orrin_approval(name, brain::match_permission_rules(rules, name, ""));
  if (decision == PermissionDecision::deny)
    co_return finish(persona_failure(
        "denied", fmt::format("This action ({}) is denied by the person's permission rules.", name)));
  if (decision == PermissionDecision::ask) {
    auto ask = ask_person(brain, *hooks, name, args);
    auto stopped = co_await std::move(ask);
    if (stopped) co_return finish(std::move(*stopped));
  }
  auto run = run_request(brain, *hooks, name, args);
  bj::object reply = co_await std::move(run);
  co_return finish(std::move(reply));
}

}  // namespace cvn::mcp
