#pragma once
// What the DevTools layer and the page bridge share about JavaScript dialogs
// (alert, confirm, prompt, leave-page) that open while an agent's action
// runs: the arm an acting action gives, the note kept per dialog and the
// slot a page connection carries for one action.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::chrome {

// What an acting action asks of dialogs; look actions have none.
struct DialogArm {
  std::string by;                   // the action's name
  bool accept = false;              // answer OK
  bool asked = false;               // the action named an answer
  std::optional<std::string> text;  // a prompt's answer
};

// A note is one JSON object: {type, message, accepted, by, asked?, after?,
// defaultText?, text?}.
using DialogNote = boost::json::object;

// Per action on a page connection: the notes answered over DevTools, the
// arm, and a dialog that opened with no arm to answer it.
struct DialogSlot {
  std::vector<DialogNote> notes;
  std::optional<DialogArm> arm;
  std::optional<boost::json::value> open;
};

// None for the look actions; otherwise the arm built from the message's
// `action`, `dialog` and `dialogText`.
std::optional<DialogArm> dialog_arm_for(const boost::json::object& message);

struct DialogAnswer {
  boost::json::object handle_params;  // for Page.handleJavaScriptDialog
  DialogNote note;
};
// Answers one Page.javascriptDialogOpening event under the arm.
DialogAnswer answer_dialog_event(const boost::json::value& params, const DialogArm& arm);

// A note from the page's main world, rebuilt from its known fields; none
// when its type is not alert, confirm or prompt.
std::optional<DialogNote> sanitize_dialog_note(const boost::json::value& value);
// The notes among the first 20 entries of what the watcher's take() gave.
std::vector<DialogNote> take_watcher_notes(const boost::json::value& value);

}  // namespace cvn::chrome
