#pragma once
// The screen-share sender: this computer's screen as 128-pixel JPEG tiles
// sent only when they change, packed into packets of at most 16384 bytes,
// handed to the share session's bounded queue; and the remote viewer's
// input applied through the desktop broker. The session itself (peer
// connection, data channel, settings, start and end) belongs to the share
// subsystem, which fills the session view declared here.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "common/result.hpp"

namespace cvn::os_tools {

inline constexpr std::uint32_t kTileSize = 128;
inline constexpr std::size_t kPacketLimit = 16384;
inline constexpr std::size_t kPacketHeader = 16;
inline constexpr std::size_t kTileRecordHeader = 12;

// The stream settings as the session holds them; read at every frame start.
struct ScreenShareSettings {
  std::uint32_t max_width = 1280;
  std::uint8_t quality = 70;
  std::uint32_t frame_rate = 10;
};

// A bounded queue of whole frames (lists of packets) that never makes the
// sender wait: a full or closed queue refuses the frame.
class ScreenFrameQueue {
 public:
  explicit ScreenFrameQueue(std::size_t capacity) : capacity_(capacity) {}
  // False when full or closed.
  bool try_push(std::vector<std::string> packets);
  // Waits for a frame; none once closed and drained, or when the wait ends.
  std::optional<std::vector<std::string>> pop_for(std::chrono::milliseconds wait);
  void close();
  // Frames refused so far (full or closed).
  std::size_t refused();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<std::string>> frames_;
  std::size_t capacity_;
  bool closed_ = false;
  std::size_t refused_ = 0;
};

// What the sender sees of one screen-share session.
struct ScreenShareSession {
  std::function<ScreenShareSettings()> settings;
  std::atomic<bool> refresh_requested{false};
  std::atomic<bool> paused{false};
  std::stop_source stop;
  std::array<std::uint8_t, 16> session_id{};
  ScreenFrameQueue* frames = nullptr;
  // A text message on the data channel; does nothing once it is gone.
  std::function<void(const std::string&)> send_text;
  // Ends the session: clears it when the id still matches, fires the stop
  // signal, posts the new state to the UI.
  std::function<void(const std::array<std::uint8_t, 16>&)> end_session;
};

struct StreamFrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool scaled = false;
};
// The frame size for a screen and the viewer's maximum width; 0 × 0 when
// the screen has no size.
StreamFrameSize stream_frame_size(std::uint32_t screen_width, std::uint32_t screen_height, std::uint32_t max_width);

struct FrameTile {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct EncodedTile {
  std::string jpeg;
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
};

// Tiles row by row, left to right; 128 × 128 but at the right and bottom.
std::vector<FrameTile> list_frame_tiles(std::uint32_t width, std::uint32_t height);
// FNV-1a 64 over the tile's rows as little-endian eight-byte words.
std::uint64_t hash_frame_tile(const std::uint8_t* frame, std::size_t stride, const FrameTile& tile);
// Baseline JPEG of the tile; "could not encode a frame: {}" on error.
Result<EncodedTile> encode_frame_tile(const std::uint8_t* frame, std::size_t stride, const FrameTile& tile,
                                      int quality);
// The packets of one frame (message type 2), indices and count filled in.
std::vector<std::string> pack_frame_tiles(const std::vector<EncodedTile>& tiles, bool key_frame,
                                          std::uint16_t frame_width, std::uint16_t frame_height,
                                          std::uint32_t frame_number);

// One frame's packets: every tile of a key frame, else the tiles whose hash
// moved (`hashes` keeps them across frames); none when nothing changed.
Result<std::vector<std::string>> prepare_stream_frame(const std::uint8_t* frame, std::size_t stride,
                                                      std::uint32_t width, std::uint32_t height, bool key, int quality,
                                                      std::uint32_t frame_number, unsigned workers,
                                                      std::vector<std::uint64_t>& hashes);

// The sender loop; returns when the stop signal fires or an error ended the
// session through its stop path.
void run_screen_share_stream(ScreenShareSession& session);

// A stream is running (the running light then holds its colours still).
bool screen_share_streaming();

// One message of a viewer that has control; the caller's thread carries
// the RemoteInput lease. Refused and malformed input is dropped silently.
void apply_remote_input(std::string_view kind, const boost::json::object& message);

}  // namespace cvn::os_tools
