#pragma once
// Test helpers of the cloud chats: a brain over a temporary store, signed in
// to a loopback service, whose links record what reaches the side panel, the
// notifications, the tray and the badge.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brain/brain.hpp"
#include "brain/chat/cloud_chat_open.hpp"
#include "brain/chat/cloud_chat_seal.hpp"
#include "brain/chat/cloud_chat_state.hpp"
#include "common/json.hpp"
#include "rt/runtime.hpp"
#include "store/json_store.hpp"
#include "support/store_fixture.hpp"
#include "support/run_sync.hpp"

namespace cvn::chat::test {

inline constexpr std::string_view kDevice = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr std::string_view kOtherDevice = "aaaaaaaa-0000-4000-8000-000000000002";
inline constexpr std::string_view kChat = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

inline CloudChatTimings quick_timings() {
  using namespace std::chrono_literals;
  CloudChatTimings t;
  t.request_limit = 2s;
  t.file_limit = 2s;
  t.save_dialog_limit = 2s;
  t.refresh_delay = 100ms;
  t.socket_open_limit = 2s;
  t.ping_interval = 50ms;
  t.silence_limit = 500ms;
  t.backoff_start = 20ms;
  t.backoff_max = 100ms;
  t.jitter = 5ms;
  t.not_available_wait = 600ms;
  return t;
}

template <class T>
class Log {
 public:
  void add(T v) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(v));
  }
  std::vector<T> all() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

// A member computer with a fixed secret.
struct Member {
  Key32 secret{};
  Uuid device;
  Member(std::string_view id, std::uint8_t fill) : device(*parse_uuid(id)) { secret.fill(fill); }
  DeviceKeyView view() const {
    const Key32 pub = x25519_public_key(secret);
    return DeviceKeyView{device, device, base64_encode({reinterpret_cast<const char*>(pub.data()), pub.size()})};
  }
};

struct ChatFixture : store::test::StoreFixture {
  rt::Runtime runtime{rt::RuntimeSettings{2, 2}};
  std::shared_ptr<store::JsonStore> store = open();
  std::shared_ptr<brain::Brain> brain;
  Log<boost::json::value> posted;
  Log<std::pair<std::string, std::string>> notes;
  Log<std::string> tooltips;
  Log<bool> badges;  // whether a badge was set
  std::optional<bool> window_focused;
  std::optional<std::filesystem::path> save_choice;

  explicit ChatFixture(std::string base_url, CloudChatTimings timings = quick_timings()) {
    sign_in(std::move(base_url));
    brain::BrainContext context;
    context.store = store;
    context.runtime = &runtime;
    context.data_folder = data();
    brain = std::make_shared<brain::Brain>(std::move(context), nullptr);
    CloudChatLinks links;
    links.post_to_side_panel = [this](brain::Brain&, boost::json::value m) { posted.add(std::move(m)); };
    links.show_notification = [this](brain::Brain&, std::string t, std::string b) { notes.add({t, b}); };
    links.set_tray_tooltip = [this](brain::Brain&, std::string t) { tooltips.add(std::move(t)); };
    links.set_unread_badge = [this](brain::Brain&, std::optional<BadgePixels> b) { badges.add(b.has_value()); };
    links.main_window_has_focus = [this](brain::Brain&) -> boost::asio::awaitable<Result<bool>> {
      if (!window_focused) co_return fail("no window");
      co_return *window_focused;
    };
    links.pick_save_file = [this](brain::Brain&, std::string,
                                  std::function<void(std::optional<std::filesystem::path>)> done) {
      done(save_choice);
    };
    configure_cloud_chats(*brain, std::move(links), timings);
  }
  ~ChatFixture() {
    // Tasks hold the brain: stop them so that it goes.
    runtime.stop();
  }

  // A linked session whose token stays good for the whole test.
  void sign_in(std::string base_url) {
    store->set_storage_value("cloudSession", boost::json::object{{"accessToken", "tok"},
                                                                 {"baseUrl", std::move(base_url)},
                                                                 {"deviceId", std::string(kDevice)},
                                                                 {"refreshToken", "refresh"},
                                                                 {"expiresAt", std::int64_t{4'102'444'800'000}}});
  }
  void sign_out() { store->set_storage_value("cloudSession", nullptr); }

  // This computer as a chat member (its key made on first use).
  Member self() {
    Member m(kDevice, 0);
    m.secret = *load_chat_seal_secret(*brain);
    return m;
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return cvn::test::run_sync(runtime, std::move(op));
  }

  std::vector<boost::json::value> posted_of_type(std::string_view type) const {
    std::vector<boost::json::value> out;
    for (auto& m : posted.all())
      if (m.is_object() && cvn::json::read_string(m.as_object(), "type") == type) out.push_back(m);
    return out;
  }
};

}  // namespace cvn::chat::test
