#include "brain/browser/page_tools.hpp"

#include <boost/url/parse.hpp>

#include "brain/browser/dialog_words.hpp"
#include "brain/browser/page_access.hpp"
#include "brain/browser/page_bridge.hpp"
#include "brain/browser/tabs.hpp"
#include "brain/tools/confirmation_cards.hpp"
#include "common/json.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"

namespace cvn::browser {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// The page's host, "" when the text is no address with one.
std::string host_of(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed || !parsed->has_authority()) return {};
  return std::string(parsed->encoded_host());
}

}  // namespace

asio::awaitable<Result<ActivePage>> active_web_page(brain::Brain& brain, std::string_view internal_before,
                                                    std::string_view internal_after, bool zero_ok) {
  auto finding = get_active_tab(brain);
  auto tab = co_await std::move(finding);
  const auto number = tab ? tab_number(*tab) : std::nullopt;
  if (!number || (*number == 0 && !zero_ok) ||
      *number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    co_return fail(explain_missing_page(brain));
  if (is_internal_browser_page(*tab))
    co_return fail(std::string(internal_before) + page_display_label(*tab) + std::string(internal_after));
  co_return ActivePage{std::move(*tab), *number};
}

std::string with_full_stop(std::string text) {
  if (!text.ends_with('.') && !text.ends_with('!') && !text.ends_with('?')) text += '.';
  return text;
}

std::string page_reply_text(const bj::value& reply) {
  if (reply.is_null()) return "No response from the page.";
  std::string text;
  const bj::value* ok = json_member(reply, "ok");
  if (ok && json_value_is_truthy(*ok)) {
    const bj::value* data = json_member(reply, "data");
    text = !data ? std::string("undefined") : data->is_string() ? std::string(data->get_string()) : json::dump(*data);
  } else {
    const bj::value* error = json_member(reply, "error");
    text = "Error: " + (error ? json_value_to_js_string(*error) : std::string("undefined"));
  }
  if (auto dialogs = dialogs_text(reply)) text += "\n" + *dialogs;
  return text;
}

bj::object page_tool_message(std::string_view action, const bj::object& args) {
  bj::object message;
  message["action"] = action;
  for (const auto& [key, value] : args) message[key] = value;
  message["takeDialogs"] = true;
  return message;
}

asio::awaitable<std::string> run_page_tool_action(brain::Brain& brain, std::string action, bj::object args) {
  auto finding = active_web_page(brain, "This isn't a page I can act on (currently ",
                                 "). Ask the user to open a normal website first.", true);
  auto page = co_await std::move(finding);
  if (!page) co_return std::move(page).error();
  auto calling = call_page_action(brain, page->id, page_tool_message(action, args));
  const bj::value reply = co_await std::move(calling);
  co_return page_reply_text(reply);
}

asio::awaitable<std::string> take_over_tool(brain::Brain& brain, bj::value args) {
  const bj::value* given = json_member(args, "reason");
  const std::string reason =
      given && given->is_string()
          ? common::take_chars(common::trim_unicode(given->get_string(), common::InvalidBytes::keep),
                               kTakeOverReasonLimit)
          : std::string();
  if (reason.empty()) co_return "Say what the person needs to do, in one sentence (\"Sign in to your bank\").";
  auto finding = get_active_tab(brain);
  auto tab = co_await std::move(finding);
  const std::string page = tab ? page_display_label(*tab) : std::string();
  bj::object card;
  card["name"] = "ask_person_to_take_over";
  card["label"] = "Take over the browser";
  card["detail"] = "Use Take over for this task to open its browser. Confirm once you have finished.";
  const std::string host = host_of(page);
  card["args"] = bj::object{{"reason", reason}, {"url", host}};
  auto asking = tools::confirm_with_person(brain, bj::value(std::move(card)), host);
  const auto answer = co_await std::move(asking);
  if (answer.approved)
    co_return "The person did it and handed the browser back. Read the page again before acting: it has changed.";
  co_return "The person did not take over. Do not try to get past this step yourself; carry on without it, or stop "
            "and say what is needed.";
}

}  // namespace cvn::browser
