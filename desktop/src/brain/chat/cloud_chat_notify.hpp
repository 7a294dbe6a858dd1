#pragma once
// Desktop notifications of incoming cloud chat messages: none for old news,
// the person's own, deleted, muted without a mention, system messages or a
// chat already on screen; a ringing call goes to the incoming-call notice.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/chat/cloud_chat_seal.hpp"
#include "common/result.hpp"
#include "store/store_updates.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

struct CallInfo {
  std::string outcome;  // "ringing", "answered", "declined", "missed"
  bool outgoing = false;
  static constexpr auto record() {
    return cvn::record<CallInfo>("CallInfo", cvn::field("outcome", &CallInfo::outcome),
                                 cvn::field("outgoing", &CallInfo::outgoing));
  }
};

struct AttachmentView {
  std::optional<std::string> name;
  static constexpr auto record() {
    return cvn::record<AttachmentView>("AttachmentView", cvn::field("name", &AttachmentView::name));
  }
};

// The members of a message that the notification reads.
struct MessageView {
  std::int64_t seq = 0;
  std::string kind = "text";
  std::optional<Uuid> sender;
  std::optional<std::string> sender_name;
  bool mine = false;
  bool mentions_me = false;
  bool deleted = false;
  std::optional<std::string> client_id;
  std::optional<CallInfo> call;
  std::optional<AttachmentView> attachment;

  static constexpr auto record() {
    return cvn::record<MessageView>(
        "MessageView", cvn::field("seq", &MessageView::seq), cvn::field("kind", &MessageView::kind),
        cvn::field("sender", &MessageView::sender), cvn::field("sender_name", &MessageView::sender_name),
        cvn::field("mine", &MessageView::mine), cvn::field("mentions_me", &MessageView::mentions_me),
        cvn::field("deleted", &MessageView::deleted), cvn::field("client_id", &MessageView::client_id),
        cvn::field("call", &MessageView::call), cvn::field("attachment", &MessageView::attachment));
  }
};

// `opened` is the same message after open_message_body.
boost::asio::awaitable<void> notify_incoming_chat_message(brain::Brain& brain, std::string chat, MessageView message,
                                                          boost::json::value opened);
std::string chat_notification_body(const MessageView& message, const boost::json::value& opened,
                                   store::UiLanguage language);

}  // namespace cvn::chat
