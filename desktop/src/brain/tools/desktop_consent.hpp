#pragma once
// The person's side of a desktop-control request: the consent question's
// text for one tool call, in the person's language, and the question
// itself in a native dialog that never answers for the person.
#include <chrono>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "rt/cancel.hpp"
#include "store/store_updates.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::tools {

// One argument as a one-line excerpt: white space runs become one blank,
// the ends are trimmed, and past `limit` characters the text is cut and
// followed by "…". Empty when missing or not a text.
std::string argument_excerpt(const boost::json::value& args, std::string_view key, std::size_t limit);
// The window a window tool names: its title, else "PID n", else empty.
std::string describe_window_target(const boost::json::value& args);
// What the agent wants to do, the task line and how to take control back.
std::string describe_desktop_request(store::UiLanguage language, std::string_view tool_name,
                                     const boost::json::value& args, std::string_view task_label);

struct ConsentDialogTexts {
  std::string_view title;
  std::string_view allow;
  std::string_view refuse;
};
ConsentDialogTexts consent_dialog_texts(store::UiLanguage language);

// How long the consent question waits for the person; tests shorten it.
struct DesktopConsentTimings {
  std::chrono::milliseconds answer_limit{std::chrono::seconds(120)};
};

// True only when the person pressed the allow button in time. No answer
// within the limit, a closed dialog, no dialog at all or the run's
// cancellation is a refusal; the dialog is closed on every path.
boost::asio::awaitable<bool> ask_desktop_control_consent(brain::Brain& brain, store::UiLanguage language,
                                                         std::string message, rt::CancelToken cancel);

}  // namespace cvn::tools
