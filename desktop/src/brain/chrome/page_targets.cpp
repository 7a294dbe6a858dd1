#include "brain/chrome/page_targets.hpp"

#include "brain/chrome/session_registry.hpp"

namespace cvn::chrome {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// A run without a session while no session holds a context sees the whole
// browser, so the plain HTTP listing serves.
bool whole_browser_visible(const BrowserContextScope& scope) {
  const auto* others = std::get_if<OtherSessions>(&scope);
  return others && others->context_ids.empty();
}

asio::awaitable<std::vector<bj::object>> list_over_http(std::uint16_t port) {
  std::vector<bj::object> out;
  auto fetched = chrome_http_json(port, "/json/list");
  auto answer = co_await std::move(fetched);
  if (!answer || !answer->is_array()) co_return out;
  for (const auto& entry : answer->as_array()) {
    const bj::object* o = entry.if_object();
    if (!o) continue;
    const bj::value* type = o->if_contains("type");
    if (!type || !type->is_string() || type->get_string() != "page") continue;
    const bj::value* url = o->if_contains("url");
    if (url && url->is_string() && url->get_string().starts_with("devtools://")) continue;
    out.push_back(*o);
  }
  co_return out;
}

asio::awaitable<std::vector<bj::object>> list_over_devtools(std::uint16_t port, BrowserContextScope scope) {
  std::vector<bj::object> out;
  auto finding = chrome_debugger_url(port);
  auto address = co_await std::move(finding);
  if (!address) co_return out;
  auto connecting = chrome_connect(std::move(*address));
  auto conn = co_await std::move(connecting);
  if (!conn) co_return out;
  auto calling = chrome_call(*conn, "Target.getTargets", {});
  auto result = co_await std::move(calling);
  if (!result || !result->is_object()) co_return out;
  const bj::value* infos = result->as_object().if_contains("targetInfos");
  if (!infos || !infos->is_array()) co_return out;
  for (const auto& entry : infos->as_array())
    if (is_visible_page_target(entry, scope)) out.push_back(page_target_record(entry.as_object()));
  co_return out;
}

bool lists_target(const std::vector<bj::object>& pages, const std::string& target_id) {
  for (const auto& page : pages) {
    const bj::value* id = page.if_contains("id");
    if (id && id->is_string() && id->get_string() == target_id) return true;
  }
  return false;
}

}  // namespace

asio::awaitable<std::vector<bj::object>> list_chrome_pages(std::uint16_t port) {
  BrowserContextScope scope = visible_browser_contexts();
  if (const auto* own = std::get_if<OwnSession>(&scope); own && !own->context_id) co_return std::vector<bj::object>{};
  if (whole_browser_visible(scope)) {
    auto listing = list_over_http(port);
    co_return co_await std::move(listing);
  }
  auto listing = list_over_devtools(port, std::move(scope));
  co_return co_await std::move(listing);
}

asio::awaitable<Result<bj::value>> chrome_evaluate(ChromeConnection& conn, std::string expression,
                                                   std::optional<std::int64_t> context_id, bool await_promise) {
  bj::object params;
  params["expression"] = std::move(expression);
  params["returnByValue"] = true;
  params["awaitPromise"] = await_promise;
  params["userGesture"] = true;
  if (context_id) params["contextId"] = *context_id;
  auto calling = chrome_call(conn, "Runtime.evaluate", std::move(params));
  auto result = co_await std::move(calling);
  if (!result) co_return fail(std::move(result).error());
  const bj::object* r = result->if_object();
  if (!r) co_return bj::value(nullptr);
  if (const bj::value* details = r->if_contains("exceptionDetails")) {
    const bj::object* d = details->if_object();
    if (d) {
      if (const bj::value* ex = d->if_contains("exception"); ex && ex->is_object())
        if (const bj::value* desc = ex->as_object().if_contains("description"); desc && desc->is_string())
          co_return fail(std::string(desc->get_string()));
      if (const bj::value* text = d->if_contains("text"); text && text->is_string())
        co_return fail(std::string(text->get_string()));
    }
    co_return fail("the page threw");
  }
  const bj::value* inner = r->if_contains("result");
  if (!inner || !inner->is_object()) co_return bj::value(nullptr);
  const bj::value* value = inner->as_object().if_contains("value");
  co_return value ? *value : bj::value(nullptr);
}

asio::awaitable<std::optional<std::string>> remembered_page_if_open(std::uint64_t tab_id, std::uint16_t port) {
  auto target = target_for_tab_id(tab_id);
  if (!target) co_return std::nullopt;
  if (whole_browser_visible(visible_browser_contexts())) co_return target;
  auto listing = list_chrome_pages(port);
  const auto pages = co_await std::move(listing);
  if (lists_target(pages, *target)) co_return target;
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> resolve_page_target(std::optional<std::uint64_t> tab_id,
                                                                std::uint16_t port) {
  if (tab_id && target_for_tab_id(*tab_id)) {
    auto remembered = remembered_page_if_open(*tab_id, port);
    co_return co_await std::move(remembered);
  }
  auto listing = list_chrome_pages(port);
  const auto pages = co_await std::move(listing);
  std::vector<std::string> candidates;
  for (const auto& page : pages)
    if (const bj::value* id = page.if_contains("id"); id && id->is_string()) candidates.emplace_back(id->get_string());
  co_return active_target_among(candidates);
}

asio::awaitable<std::optional<std::string>> page_ready_state(std::optional<std::uint64_t> tab_id,
                                                             std::uint16_t port) {
  auto resolving = resolve_page_target(tab_id, port);
  auto target = co_await std::move(resolving);
  if (!target) co_return std::nullopt;
  auto connecting = chrome_connect(page_socket_address(port, *target));
  auto conn = co_await std::move(connecting);
  if (!conn) co_return std::nullopt;
  auto evaluating = chrome_evaluate(*conn, "document.readyState", std::nullopt, false);
  auto state = co_await std::move(evaluating);
  if (!state || !state->is_string()) co_return std::nullopt;
  co_return std::string(state->get_string());
}

bj::object page_failure_reply(std::string error) {
  bj::object out;
  out["ok"] = false;
  out["error"] = std::move(error);
  return out;
}

}  // namespace cvn::chrome
