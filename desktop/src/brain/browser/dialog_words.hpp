#pragma once
// The sentences that tell the model about JavaScript dialogs: how each one
// raised during its actions was answered, and why a page is held by one that
// opened while it was only being looked at.
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::browser {

struct DialogKindWords {
  std::string_view phrase;  // "an alert", "a confirm dialog", ...
  std::string_view verb;    // "said" or "asked"
};
DialogKindWords dialog_kind_words(std::string_view type);

// Whitespace runs to one space, trimmed; past 300 characters cut with "…".
std::string clean_dialog_text(std::string_view text);

// One note as a sentence.
std::string dialog_sentence(const boost::json::object& note);
// The sentences of the reply's `dialogs`, one a line; none without any.
std::optional<std::string> dialogs_text(const boost::json::value& reply);
// The error of a reply whose look action left a dialog open.
std::string open_dialog_error(const boost::json::value& params);

}  // namespace cvn::browser
