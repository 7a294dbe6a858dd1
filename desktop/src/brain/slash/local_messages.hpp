#pragma once
// The small effects every slash command shares: a message the app writes
// into the chat itself, the one-line notices, the conversation's running
// state, and the settings the commands read.
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace cvn::brain {
class Brain;
}

namespace cvn::slash {

// {"role": "assistant", "text", "local": true}: written by the app without a model.
boost::json::object local_assistant_message(std::string_view text);

// Appends a local assistant message to the active conversation (made sure
// of first), saves it, and posts the conversation's history again.
void append_local_assistant_message(brain::Brain& brain, std::string_view text);

// {"type": "info", "text", "level": "notice"}.
void post_notice(brain::Brain& brain, std::string text);

// {"type": "running", "value": false, "conv"} for the stored active
// conversation unless a run holds it; without an active id, no `conv`.
void post_conversation_idle(brain::Brain& brain);

// The settings document with the `config` object's provider options laid
// over it: the settings a model call of the chat gets.
boost::json::object effective_settings(brain::Brain& brain);

}  // namespace cvn::slash
