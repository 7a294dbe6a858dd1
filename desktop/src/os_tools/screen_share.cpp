#include "os_tools/screen_share.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "common/text.hpp"
#include "os_tools/keyboard_input.hpp"
#include "os_tools/screen_capture.hpp"
#include "os_tools/synthetic_events.hpp"
#include "platform/os/picture.hpp"
#include "platform/os/synthetic_input.hpp"

namespace cvn::os_tools {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> running_streams{0};

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Runs `work(i)` for every item, cut into chunks of `chunk` items on scoped
// threads; results in item order. A failing thread fails the whole step.
template <class T, class Work>
Result<std::vector<T>> run_parallel_chunks(std::size_t items, std::size_t chunk, Work work) {
  std::vector<std::optional<T>> slots(items);
  std::atomic<bool> failed{false};
  {
    std::vector<std::jthread> threads;
    for (std::size_t begin = 0; begin < items; begin += chunk) {
      const std::size_t end = std::min(items, begin + chunk);
      threads.emplace_back([&, begin, end] {
        try {
          for (std::size_t i = begin; i < end; ++i) slots[i].emplace(work(i));
        } catch (...) {
          failed = true;
        }
      });
    }
  }
  if (failed) return fail("a frame could not be prepared");
  std::vector<T> out;
  out.reserve(items);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

template <class T, class Work>
Result<std::vector<T>> map_items(std::size_t items, unsigned workers, Work work) {
  if (workers > 1 && items > 3) return run_parallel_chunks<T>(items, (items + workers - 1) / workers, work);
  std::vector<T> out;
  out.reserve(items);
  for (std::size_t i = 0; i < items; ++i) out.push_back(work(i));
  return out;
}

void put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Sleeps unless the stop signal fires first; false when it fired.
bool sleep_unless_stopped(std::stop_token stop, Clock::duration d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

void stop_session(ScreenShareSession& session, const std::string& reason) {
  boost::json::object message{{"t", "stopped"}, {"reason", reason}};
  if (session.send_text) session.send_text(boost::json::serialize(message));
  if (session.end_session) session.end_session(session.session_id);
}

std::optional<double> number_of(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  return std::nullopt;
}

bool flag_of(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  return v && v->is_bool() && v->get_bool();
}

std::optional<std::string_view> text_of(const boost::json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

void move_to_fraction(const boost::json::object& m) {
  auto x = number_of(m, "x"), y = number_of(m, "y");
  if (x && y) (void)send_fraction_move(*x, *y);
}

}  // namespace

bool ScreenFrameQueue::try_push(std::vector<std::string> packets) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || frames_.size() >= capacity_) {
      ++refused_;
      return false;
    }
    frames_.push_back(std::move(packets));
  }
  cv_.notify_one();
  return true;
}

std::optional<std::vector<std::string>> ScreenFrameQueue::pop_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return closed_ || !frames_.empty(); });
  if (frames_.empty()) return std::nullopt;
  auto out = std::move(frames_.front());
  frames_.pop_front();
  return out;
}

std::size_t ScreenFrameQueue::refused() {
  std::lock_guard lock(mu_);
  return refused_;
}

void ScreenFrameQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

StreamFrameSize stream_frame_size(std::uint32_t w0, std::uint32_t h0, std::uint32_t max_width) {
  if (w0 == 0 || h0 == 0) return {};
  const std::uint32_t bound = std::min<std::uint32_t>(std::max<std::uint32_t>(max_width, 640), 1600);
  const std::uint32_t t = std::min(bound, w0);
  const std::uint32_t width = t & ~1u;
  const std::uint32_t height = static_cast<std::uint32_t>(static_cast<std::uint64_t>(h0) * t / w0) & ~1u;
  if (width == 0 || height == 0) return {};
  return {width, height, bound < w0};
}

std::vector<FrameTile> list_frame_tiles(std::uint32_t width, std::uint32_t height) {
  std::vector<FrameTile> tiles;
  for (std::uint32_t y = 0; y < height; y += kTileSize)
    for (std::uint32_t x = 0; x < width; x += kTileSize)
      tiles.push_back({x, y, std::min(kTileSize, width - x), std::min(kTileSize, height - y)});
  return tiles;
}

std::uint64_t hash_frame_tile(const std::uint8_t* frame, std::size_t stride, const FrameTile& tile) {
  std::uint64_t h = kFnvOffset;
  for (std::uint32_t row = 0; row < tile.height; ++row) {
    const std::uint8_t* p = frame + static_cast<std::size_t>(tile.x) * 4 + (tile.y + row) * stride;
    for (std::uint32_t w = 0; w < tile.width / 2; ++w, p += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
      h ^= word;
      h *= kFnvPrime;
    }
  }
  return h;
}

Result<EncodedTile> encode_frame_tile(const std::uint8_t* frame, std::size_t stride, const FrameTile& tile,
                                      int quality) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(tile.width) * tile.height * 3);
  for (std::uint32_t row = 0; row < tile.height; ++row) {
    const std::uint8_t* src = frame + static_cast<std::size_t>(tile.x) * 4 + (tile.y + row) * stride;
    std::uint8_t* dst = rgb.data() + static_cast<std::size_t>(row) * tile.width * 3;
    for (std::uint32_t x = 0; x < tile.width; ++x, src += 4, dst += 3) dst[0] = src[2], dst[1] = src[1], dst[2] = src[0];
  }
  auto jpeg = os::encode_rgb_jpeg(rgb.data(), static_cast<int>(tile.width), static_cast<int>(tile.height), quality);
  if (!jpeg) return fail("could not encode a frame: " + jpeg.error());
  return EncodedTile{std::move(*jpeg), static_cast<std::uint16_t>(tile.x), static_cast<std::uint16_t>(tile.y),
                     static_cast<std::uint16_t>(tile.width), static_cast<std::uint16_t>(tile.height)};
}

std::vector<std::string> pack_frame_tiles(const std::vector<EncodedTile>& tiles, bool key_frame,
                                          std::uint16_t frame_width, std::uint16_t frame_height,
                                          std::uint32_t frame_number) {
  std::vector<std::string> packets;
  std::uint16_t count = 0;
  auto open_packet = [&] {
    std::string p;
    p.reserve(kPacketLimit);
    p.resize(kPacketHeader, '\0');
    p[0] = 2;
    p[1] = key_frame ? 1 : 0;
    put16(p, 2, frame_width);
    put16(p, 4, frame_height);
    put32(p, 6, frame_number);
    packets.push_back(std::move(p));
    count = 0;
  };
  open_packet();
  for (const EncodedTile& t : tiles) {
    if (count > 0 && packets.back().size() + kTileRecordHeader + t.jpeg.size() > kPacketLimit) {
      put16(packets.back(), 10, count);
      open_packet();
    }
    std::string& p = packets.back();
    const std::size_t at = p.size();
    p.resize(at + kTileRecordHeader);
    put16(p, at, t.x);
    put16(p, at + 2, t.y);
    put16(p, at + 4, t.width);
    put16(p, at + 6, t.height);
    put32(p, at + 8, static_cast<std::uint32_t>(t.jpeg.size()));
    p += t.jpeg;
    ++count;
  }
  put16(packets.back(), 10, count);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    put16(packets[i], 12, static_cast<std::uint16_t>(i));
    put16(packets[i], 14, static_cast<std::uint16_t>(packets.size()));
  }
  return packets;
}

Result<std::vector<std::string>> prepare_stream_frame(const std::uint8_t* frame, std::size_t stride,
                                                      std::uint32_t width, std::uint32_t height, bool key, int quality,
                                                      std::uint32_t frame_number, unsigned workers,
                                                      std::vector<std::uint64_t>& hashes) {
  const std::vector<FrameTile> tiles = list_frame_tiles(width, height);
  if (key || tiles.size() != hashes.size()) hashes.assign(tiles.size(), 0);
  auto fresh = map_items<std::uint64_t>(tiles.size(), workers,
                                        [&](std::size_t i) { return hash_frame_tile(frame, stride, tiles[i]); });
  if (!fresh) return fail(fresh.error());
  std::vector<FrameTile> changed;
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    // A key frame carries every tile, even one whose hash happens to be 0.
    if (key || (*fresh)[i] != hashes[i]) changed.push_back(tiles[i]);
    hashes[i] = (*fresh)[i];
  }
  if (changed.empty()) return std::vector<std::string>{};
  auto encoded = map_items<Result<EncodedTile>>(changed.size(), workers, [&](std::size_t i) {
    return encode_frame_tile(frame, stride, changed[i], quality);
  });
  if (!encoded) return fail(encoded.error());
  std::vector<EncodedTile> ready;
  ready.reserve(encoded->size());
  for (auto& e : *encoded) {
    if (!e) return fail(e.error());
    ready.push_back(std::move(*e));
  }
  return pack_frame_tiles(ready, key, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                          frame_number);
}

bool screen_share_streaming() { return running_streams.load() > 0; }

void run_screen_share_stream(ScreenShareSession& session) {
  running_streams.fetch_add(1);
  struct Count {
    ~Count() { running_streams.fetch_sub(1); }
  } count;
  const std::stop_token stop = session.stop.get_token();
  auto capturer = open_virtual_screen_capturer();
  if (!capturer) return stop_session(session, capturer.error());
  const unsigned workers = os::capture_worker_count();
  std::uint32_t prev_w = 0, prev_h = 0;
  std::vector<std::uint64_t> hashes;
  std::uint32_t frame_number = 0;
  bool force_key = true;
  std::vector<std::uint8_t> scaled;
  while (!stop.stop_requested()) {
    if (session.paused.load()) {
      sleep_unless_stopped(stop, std::chrono::milliseconds(200));
      force_key = true;
      continue;
    }
    const auto frame_start = Clock::now();
    const ScreenShareSettings settings = session.settings ? session.settings() : ScreenShareSettings{};
    const int quality = std::clamp<int>(settings.quality, 1, 100);
    const std::uint32_t fps = std::clamp<std::uint32_t>(settings.frame_rate, 1, 30);
    const auto interval = std::chrono::milliseconds(1000 / fps);
    bool key = force_key ? true : session.refresh_requested.exchange(false);
    force_key = false;

    if (auto r = refresh_screen_capturer(*capturer); !r) return stop_session(session, r.error());
    const std::uint32_t w0 = capturer->area.width, h0 = capturer->area.height;
    const StreamFrameSize size = stream_frame_size(w0, h0, settings.max_width);
    if (size.width == 0) return stop_session(session, "the screen reported no size");
    auto grab = grab_screen_frame(*capturer);
    if (!grab) return stop_session(session, grab.error());
    const std::uint8_t* frame = *grab;
    std::size_t stride = static_cast<std::size_t>(w0) * 4;
    if (size.scaled) {
      scaled = os::resample_screen_picture(frame, stride, w0, h0, size.width, size.height, workers);
      frame = scaled.data();
      stride = static_cast<std::size_t>(size.width) * 4;
    }
    if (size.width != prev_w || size.height != prev_h) key = true, prev_w = size.width, prev_h = size.height;

    ++frame_number;
    auto packets = prepare_stream_frame(frame, stride, size.width, size.height, key, quality, frame_number, workers,
                                        hashes);
    if (!packets) return stop_session(session, packets.error());
    if (!packets->empty()) {
      if (!session.frames || !session.frames->try_push(std::move(*packets))) {
        sleep_unless_stopped(stop, interval);
        force_key = true;
        continue;
      }
    }
    const auto spent = Clock::now() - frame_start;
    if (spent < interval) sleep_unless_stopped(stop, interval - spent);
  }
}

void apply_remote_input(std::string_view kind, const boost::json::object& m) {
  using os::InputRecord;
  using os::MouseRecord;
  if (kind == "m") {
    move_to_fraction(m);
  } else if (kind == "d" || kind == "u") {
    move_to_fraction(m);
    int button = 0;
    if (auto b = number_of(m, "b"); b && std::floor(*b) == *b) {
      if (*b < 0 || *b > 2) return;
      button = static_cast<int>(*b);
    }
    static constexpr std::uint32_t downs[] = {os::kMouseLeftDown, os::kMouseMiddleDown, os::kMouseRightDown};
    static constexpr std::uint32_t ups[] = {os::kMouseLeftUp, os::kMouseMiddleUp, os::kMouseRightUp};
    (void)send_input_batch({InputRecord::of(MouseRecord{0, 0, 0, kind == "d" ? downs[button] : ups[button], 0})});
  } else if (kind == "w") {
    auto amount = [&](std::string_view key) { return std::clamp(number_of(m, key).value_or(0.0), -10.0, 10.0); };
    (void)send_wheel_notches(amount("dx"), amount("dy"));
  } else if (kind == "k") {
    auto code = text_of(m, "code");
    if (!flag_of(m, "down")) {
      if (code) (void)send_key_by_code(*code, false);
      return;
    }
    if (!flag_of(m, "ctrl") && !flag_of(m, "alt") && !flag_of(m, "meta")) {
      if (auto key = text_of(m, "key")) {
        const std::u32string chars = common::decode_utf8(*key);
        if (chars.size() == 1 && chars[0] >= 33 && !(chars[0] >= 127 && chars[0] <= 159)) {
          (void)type_text_paced(*key);
          return;
        }
      }
    }
    if (code) (void)send_key_by_code(*code, true);
  } else if (kind == "txt") {
    auto s = text_of(m, "s");
    if (!s) return;
    std::u32string chars = common::decode_utf8(*s);
    if (chars.size() > 4096) chars.resize(4096);
    (void)type_text_paced(common::encode_utf8(chars));
  }
}

}  // namespace cvn::os_tools
