// The Tamsel owner tools over MCP: an outside program acting on the
// workspace as the person who owns it. The order is fixed: refuse inside an
// employee's run, open the workspace, check the name and the arguments,
// prepare the change, apply the person's rules (a deny wins over the card),
// ask where needed, then check again and run the workspace request.
#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "brain/brain.hpp"
#include "brain/hook_slot.hpp"
#include "brain/settings/permission_policy.hpp"
#include "brain/tamsel/tamsel_args.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "brain/tools/tool_families.hpp"
#include "common/ids.hpp"
#include "mcp/app_tool_hooks.hpp"
#include "mcp/tool_routing.hpp"

namespace bj = boost::json;
namespace asio = boost::asio;

namespace cvn::mcp {

namespace {

using tamsel::owner_tool_error;
using Reply = std::pair<bool, bj::value>;

constexpr std::array<std::string_view, 7> kOwnerTools = {
    "app_tamsel_companies", "app_tamsel_hire",      "app_tamsel_create_task",    "app_tamsel_assign",
    "app_tamsel_run_now",   "app_tamsel_approvals", "app_tamsel_decide_approval"};
constexpr std::int64_t kApprovalsDefault = 50;
constexpr std::int64_t kApprovalsMost = 200;

Reply failed(bj::object failure) { return {true, std::move(failure)}; }

std::optional<bj::object> refuse_in_employee_run() {
  if (!tools::in_employee_run()) return std::nullopt;
  return owner_tool_error("refused",
                          "The owner's Tamsel verbs are not for an employee's run: work on your task with your own "
                          "tamsel_ tools.");
}

std::optional<bj::object> open_workspace(brain::Brain &brain, const TamselOwnerHooks &hooks) {
  if (auto opened = hooks.open_tamsel_workspace(brain); !opened) return owner_tool_error("unavailable", opened.error());
  return std::nullopt;
}

// Newer first: a whole-number createdAt before none, then the larger; then
// a text id before none, then the larger by bytes.
bool is_newer_approval(const bj::value &a, const bj::value &b) {
  const auto created = [](const bj::value &v) -> std::optional<std::int64_t> {
    const auto *o = v.if_object();
    const auto *c = o ? o->if_contains("createdAt") : nullptr;
    if (!c) return std::nullopt;
    if (c->is_int64()) return c->get_int64();
    if (c->is_uint64() && c->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(c->get_uint64());
    if (c->is_double() && std::trunc(c->get_double()) == c->get_double() && std::abs(c->get_double()) < 9.2e18)
      return static_cast<std::int64_t>(c->get_double());
    return std::nullopt;
  };
  const auto id = [](const bj::value &v) -> std::optional<std::string_view> {
    const auto *o = v.if_object();
    const auto *i = o ? o->if_contains("id") : nullptr;
    if (i && i->is_string()) return std::string_view(i->get_string());
    return std::nullopt;
  };
  const auto ca = created(a), cb = created(b);
  if (ca && !cb) return true;
  if (!ca && cb) return false;
  if (ca && cb && *ca != *cb) return *ca > *cb;
  const auto ia = id(a), ib = id(b);
  if (ia && !ib) return true;
  if (!ia && ib) return false;
  if (ia && ib) return *ia > *ib;
  return false;
}

asio::awaitable<Reply> approvals(brain::Brain &brain, const TamselOwnerHooks &hooks, const bj::object &args) {
  auto status_arg = tamsel::read_owner_text_arg(args, "status");
  if (!status_arg) co_return failed(std::move(status_arg.error()));
  const std::string status = status_arg->value_or("pending");
  if (status != "pending" && status != "all")
    co_return failed(owner_tool_error("invalid_argument", "\"status\" is pending or all."));
  std::int64_t limit = kApprovalsDefault;
  if (const auto *l = args.if_contains("limit"); l && !l->is_null()) {
    std::optional<std::int64_t> whole;
    if (l->is_int64()) whole = l->get_int64();
    if (l->is_uint64()) whole = l->get_uint64() > 1000 ? 1000 : static_cast<std::int64_t>(l->get_uint64());
    if (l->is_double() && std::trunc(l->get_double()) == l->get_double() && std::abs(l->get_double()) < 1e6)
      whole = static_cast<std::int64_t>(l->get_double());
    if (!whole || *whole < 1 || *whole > kApprovalsMost)
      co_return failed(owner_tool_error("invalid_argument",
                                        fmt::format("\"limit\" is a whole number from 1 to {}.", kApprovalsMost)));
    limit = *whole;
  }
  auto companies = hooks.owner_approval_companies(brain, args);
  if (!companies) co_return failed(std::move(companies.error()));
  std::vector<bj::value> found;
  for (const auto &company : *companies) {
    auto ask = hooks.handle_tamsel_request(brain, "approvals.list", bj::object{{"companyId", company}, {"status", status}});
    auto listed = co_await std::move(ask);
    if (!listed) co_return failed(owner_tool_error("refused", listed.error()));
    const auto *o = listed->if_object();
    const auto *items = o ? o->if_contains("items") : nullptr;
    if (items && items->is_array())
      for (const auto &item : items->get_array()) found.push_back(item);
  }
  std::stable_sort(found.begin(), found.end(), is_newer_approval);
  const auto total = static_cast<std::int64_t>(found.size());
  bj::array shown;
  for (std::int64_t i = 0; i < std::min(limit, total); ++i) shown.push_back(hooks.owner_approval_view(brain, found[i]));
  bj::object answer;
  answer["ok"] = true;
  answer["status"] = status;
  answer["total"] = total;
  answer["more"] = limit < total;
  answer["approvals"] = std::move(shown);
  co_return Reply{false, std::move(answer)};
}

}  // namespace

bool is_tamsel_owner_tool(std::string_view name) {
  return std::find(kOwnerTools.begin(), kOwnerTools.end(), name) != kOwnerTools.end();
}

asio::awaitable<Reply> run_tamsel_owner_tool(brain::Brain &brain, std::string name, bj::value args) {
  if (auto refused = refuse_in_employee_run()) co_return failed(std::move(*refused));
  const auto hooks = brain::read_hook_slot<TamselOwnerHooks>(brain);
  if (common::not_built_slot(hooks->open_tamsel_workspace))
    co_return failed(owner_tool_error("unavailable", tool_not_available(name)));
  if (auto closed = open_workspace(brain, *hooks)) co_return failed(std::move(*closed));
  const auto now = static_cast<std::int64_t>(common::now_unix_millis());
  if (!is_tamsel_owner_tool(name))
    co_return failed(owner_tool_error("invalid_argument", fmt::format("Tamsel has no owner verb called {}.", name)));
  if (auto bad = tamsel::check_owner_tool_args(name, args)) co_return failed(std::move(*bad));
  const auto &arguments = args.as_object();

  if (name == "app_tamsel_companies") co_return hooks->owner_companies_answer(brain, arguments);
  if (name == "app_tamsel_approvals") {
    auto op = approvals(brain, *hooks, arguments);
    co_return co_await std::move(op);
  }

  auto prepared = hooks->prepare_owner_action(brain, name, arguments, now);
  if (!prepared) co_return failed(std::move(prepared.error()));
  OwnerAction action = std::move(*prepared);
  const bool card = action.card || name == "app_tamsel_hire" || name == "app_tamsel_decide_approval";

  const auto rules = brain::resolve_permission_policy(brain, brain::AgentSelector::none());
  const auto decision = brain::match_permission_rules(rules, name, "");
  if (decision == brain::PermissionDecision::deny)
    co_return failed(owner_tool_error(
        "denied", fmt::format("This action ({}) is denied by the user's permission rules.", name)));
  if (card || decision == brain::PermissionDecision::ask) {
    bj::object shown{{"name", name}, {"label", action.label}, {"detail", action.detail}};
    chat::ConfirmAnswer answer;
    if (card) {
      const auto ttl = brain.state<AppToolTimings>().card_ttl;
      auto ask = tools::request_confirmation(brain, common::new_uuid_v4(), std::move(shown), "", ttl);
      answer = co_await std::move(ask);
    } else {
      auto ask = tools::confirm_with_person(brain, std::move(shown), "");
      answer = co_await std::move(ask);
    }
    if (!answer.approved)
      co_return failed(owner_tool_error("declined", "The user did not approve this action. Ask the user how to proceed."));
  }

  // The workspace may have changed while the person decided.
  if (auto refused = refuse_in_employee_run()) co_return failed(std::move(*refused));
  if (auto closed = open_workspace(brain, *hooks)) co_return failed(std::move(*closed));
  auto run = hooks->run_owner_action(brain, std::move(action), now);
  co_return co_await std::move(run);
}

}  // namespace cvn::mcp
