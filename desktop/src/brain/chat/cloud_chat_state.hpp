#pragma once
// What the cloud chats keep between requests (ChatState, one per brain under
// one lock), the live socket's switch that follows the sign-in, the chats
// list taken into that state, and the unread total shown on the side panel,
// in the tray tooltip and as a badge.
//
// The facilities of other modules the chats reach (the cloud link's token
// and device id, the side panel, peer calls and files, the desktop shell's
// notification, focus, tray and save dialog) are CloudChatLinks, filled with
// the program's own by default and replaced in tests.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "brain/chat/cloud_chat_seal.hpp"
#include "common/result.hpp"
#include "rt/cancel.hpp"
#include "store/store_updates.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::chat {

// Every time limit and pause of the cloud chats; tests shorten them.
struct CloudChatTimings {
  std::chrono::milliseconds request_limit{20'000};
  std::chrono::milliseconds file_limit{120'000};
  std::chrono::milliseconds save_dialog_limit{300'000};
  std::chrono::milliseconds refresh_delay{900};
  std::chrono::milliseconds socket_open_limit{20'000};
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds silence_limit{90'000};
  std::chrono::milliseconds backoff_start{1'000};
  std::chrono::milliseconds backoff_max{60'000};
  std::chrono::milliseconds backoff_reset_after{60'000};
  std::chrono::milliseconds jitter{500};  // a random 0 to jitter-1 ms on every back-off pause
  std::chrono::milliseconds not_available_wait{600'000};
};

using BadgePixels = std::array<std::uint8_t, 16 * 16 * 4>;

struct CloudChatLinks {
  // The cloud link's access token, or its sentence for the person.
  std::function<boost::asio::awaitable<Result<std::string>>(brain::Brain&)> access_token;
  // This computer's device id text (a UUID when linked).
  std::function<std::string(brain::Brain&)> device_id;
  std::function<void(brain::Brain&, boost::json::value)> post_to_side_panel;
  std::function<void(brain::Brain&, const Uuid& chat, std::string kind, std::string data)> handle_chat_signal;
  // A chat file that arrived directly from a peer.
  std::function<std::optional<std::string>(brain::Brain&, const Uuid& file)> find_peer_chat_file;
  std::function<void(brain::Brain&, const Uuid& chat, const Uuid& file, std::string bytes)> offer_chat_file_to_peer;
  std::function<void(brain::Brain&, const Uuid& call, std::string from)> notify_incoming_call;
  // Whether the main window has the input focus; a failure counts as not.
  std::function<boost::asio::awaitable<Result<bool>>(brain::Brain&)> main_window_has_focus;
  std::function<void(brain::Brain&, std::string title, std::string body)> show_notification;
  std::function<void(brain::Brain&, std::string tooltip)> set_tray_tooltip;
  // The badge over the main window's taskbar button; none removes it.
  std::function<void(brain::Brain&, std::optional<BadgePixels>)> set_unread_badge;
  // Asks where to save; the callback gets the place, or none when the
  // person cancelled or the dialog went away.
  std::function<void(brain::Brain&, std::string suggested_name,
                     std::function<void(std::optional<std::filesystem::path>)>)>
      pick_save_file;
};

enum class ChatKind { direct, group };

struct ChatTitle {
  std::string title;
  ChatKind kind = ChatKind::direct;
};

struct ChatState {
  std::mutex mutex;
  std::optional<std::string> focused_chat;
  // "<device id>:<public key>" as last registered with the service.
  std::optional<std::string> registered_key;
  std::set<std::string> muted_chats;
  std::map<std::string, ChatTitle> chat_titles;
  std::map<std::string, std::int64_t> highest_seq;
  std::set<std::string> rung_calls;
  std::map<std::string, std::string> contact_call_addresses;
  std::uint64_t generation = 0;
  // The live socket task: stopped through its token, done once it returned.
  struct Task {
    rt::CancelToken stop;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::optional<Task> live_task;
  std::int64_t unread_total = 0;
  bool connected = false;
  bool refresh_pending = false;

  // Serialises the making of this computer's chat key.
  std::mutex seal_key_mutex;
  // Set up once, before the chats are used.
  CloudChatLinks links;
  CloudChatTimings timings;
};

ChatState& chat_state(brain::Brain& brain);
// The program's own links: the brain's store and host, and the not-built
// defaults of the modules that are not built.
CloudChatLinks program_chat_links();
// Replaces the links given (empty members keep the program's) and the timings.
void configure_cloud_chats(brain::Brain& brain, CloudChatLinks links, CloudChatTimings timings = {});
// A copy of the links with the program's defaults for the unset ones.
CloudChatLinks chat_links(brain::Brain& brain);
CloudChatTimings chat_timings(brain::Brain& brain);

// Starts or stops the live socket task to match the sign-in.
void sync_live_chat_socket(brain::Brain& brain);
std::uint64_t live_chat_generation(brain::Brain& brain);
// Whether the live socket task has ended (also true when none was started).
bool live_chat_task_done(brain::Brain& brain);

// Takes the answer of the "inbox" action into ChatState and publishes the total.
void apply_inbox_to_chat_state(brain::Brain& brain, const boost::json::value& answer);
void publish_chat_unread(brain::Brain& brain, std::int64_t total);
// One chats-list refresh after a short delay; requests in between are merged.
void schedule_unread_refresh(brain::Brain& brain);
void post_chat_status(brain::Brain& brain);
void post_to_side_panel(brain::Brain& brain, boost::json::value message);
void set_focused_chat(brain::Brain& brain, std::optional<std::string> chat);

std::string tray_unread_tooltip(store::UiLanguage language, std::int64_t total);
BadgePixels unread_badge_image();
// Person id (lower-case) -> call address, from the inbox's `contacts`.
std::map<std::string, std::string> collect_contact_call_addresses(const boost::json::value& contacts);

}  // namespace cvn::chat
