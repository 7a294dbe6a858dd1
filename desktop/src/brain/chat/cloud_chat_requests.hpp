#pragma once
// Requests of the cloud chat service ("Messages" to the person): the table
// from an action and its arguments to one HTTP request, the sending of it
// with the account's bearer token, the sentence for a failed request, the
// registration of this computer's chat key and the lookup of the member
// computers a message is sealed for.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/chat/cloud_chat_seal.hpp"
#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

inline constexpr std::string_view kChatGone = "That chat is not there any more.";
inline constexpr std::string_view kNotAMessagesAction = "That is not a messages action.";
inline constexpr std::string_view kNotAContactVerb = "That is not something a contact can do.";
inline constexpr std::string_view kCannotReach = "Messages could not reach Corvane. Check the connection.";
inline constexpr std::string_view kUnreadableAnswer = "Corvane sent an answer Messages could not read.";
inline constexpr std::string_view kUnreadableKeys = "Corvane sent keys Messages could not read.";
inline constexpr std::string_view kMessageGone = "That chat or message is not there any more.";
inline constexpr std::string_view kSignInAgain = "Sign in to Corvane again to use Messages.";
// Sealing never falls back to plain text: these refuse the send instead.
inline constexpr std::string_view kMemberCannotRead =
    "This message can't be sent sealed right now — someone in the chat has no computer to read it on.";
inline constexpr std::string_view kEditMemberCannotRead =
    "This message can't be edited right now — someone in the chat has no computer to read it on.";
inline constexpr std::string_view kThisComputerCannotRead =
    "This computer can't read this chat yet, so nothing was sent sealed. Try again in a moment.";

// (A constructor, not an aggregate: it is passed into coroutines.)
struct ChatRequest {
  ChatRequest() {}
  std::string path;  // always begins with "/api/device/"
  bool post = false;
  std::optional<boost::json::object> body;  // present exactly for POST
};

// The chat's key list: member computers and the members without one.
struct ChatKeys {
  std::vector<DeviceKeyView> keys;
  std::vector<Uuid> missing;

  static constexpr auto record() {
    return cvn::record<ChatKeys>("ChatKeys", cvn::field("keys", &ChatKeys::keys, cvn::required),
                                 cvn::field("missing", &ChatKeys::missing));
  }
};

// The identifier under `key`: a string that is a UUID once trimmed, or kChatGone.
Result<Uuid> read_chat_id_arg(const boost::json::value& args, std::string_view key);
// The listed keys whose values are present and not null, in the order listed.
boost::json::object copy_present_args(const boost::json::value& args, std::initializer_list<std::string_view> keys);
Result<ChatRequest> build_chat_request(std::string_view action, const boost::json::value& args);

// The sentence for a failed answer.
std::string chat_failure_text(int status, std::string_view body);
// The file name offered when a chat file is saved.
std::string chat_file_save_name(std::string_view name);

// The account's bearer token, the base address and the request's path; null
// for an empty answer.
boost::asio::awaitable<Result<boost::json::value>> send_chat_request(brain::Brain& brain, ChatRequest request);

// Makes sure the service knows this computer's public chat key; sends
// nothing when this run registered the same key already.
boost::asio::awaitable<Status> register_chat_key(brain::Brain& brain);

// The member computers a message of the chat is sealed for. Not sealed: none
// at once. Sealed: the key list, or a refusal when a member has no computer
// key or this computer is not among them, so that a sealed chat never gets
// plain text.
boost::asio::awaitable<Result<std::optional<std::vector<DeviceKeyView>>>> fetch_chat_recipient_keys(
    brain::Brain& brain, const Uuid& chat, bool sealed);

}  // namespace cvn::chat
