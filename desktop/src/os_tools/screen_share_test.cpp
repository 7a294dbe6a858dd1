// The screen-share sender: frame sizes, tiles, hashes, packets and the
// shared scaler as tables; the stream over the test's X display into an
// in-process queue; and a remote viewer's input on the fixture window.
#include "os_tools/screen_share.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "os_tools/desktop_broker.hpp"
#include "os_tools/screen_capture.hpp"
#include "platform/os/desktop_windows.hpp"
#include "platform/os/picture.hpp"
#include "platform/os/synthetic_input.hpp"
#include "support/eventually.hpp"
#include "support/window_manager.hpp"
#include "support/leased_fixture.hpp"

namespace cvn::os_tools {
namespace {

using namespace std::chrono_literals;

TEST(StreamFrame, SizesFollowTheViewerWidthAndTheScreen) {
  const struct {
    std::uint32_t w0, h0, max, w, h;
    bool scaled;
  } cases[] = {
      {2560, 1440, 1280, 1280, 720, true}, {1366, 768, 1920, 1366, 768, false},
      {1366, 768, 0, 640, 358, true},      {500, 301, 0, 500, 300, false},
      {3840, 2160, 5000, 1600, 900, true}, {1281, 801, 1280, 1280, 800, true},
      {0, 768, 1280, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto got = stream_frame_size(c.w0, c.h0, c.max);
    EXPECT_EQ(got.width, c.w) << c.w0 << "x" << c.h0 << " max " << c.max;
    EXPECT_EQ(got.height, c.h) << c.w0 << "x" << c.h0 << " max " << c.max;
    EXPECT_EQ(got.scaled, c.scaled) << c.w0 << "x" << c.h0 << " max " << c.max;
  }
  const auto tiles = list_frame_tiles(1280, 720);
  ASSERT_EQ(tiles.size(), 60u);
  EXPECT_EQ(tiles.back().height, 80u);
  EXPECT_EQ(tiles[10].y, 128u);
  const auto wide = list_frame_tiles(1366, 768);
  ASSERT_EQ(wide.size(), 66u);
  EXPECT_EQ(wide[10].width, 86u);
  EXPECT_EQ(wide[10].x, 1280u);
}

TEST(StreamFrame, TileHashesSeeOnlyTheirOwnPixels) {
  const std::uint32_t w = 300, h = 200;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4, 7);
  const std::size_t stride = w * 4;
  const auto tiles = list_frame_tiles(w, h);
  std::vector<std::uint64_t> before;
  for (const auto& t : tiles) before.push_back(hash_frame_tile(frame.data(), stride, t));
  // Same content, same hash: tiles 0 and 1 are both plain 128 × 128.
  EXPECT_EQ(before[0], before[1]);
  frame[(150 * w + 260) * 4 + 1] = 8;  // one pixel inside the third tile of the second row
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const bool changed = hash_frame_tile(frame.data(), stride, tiles[i]) != before[i];
    EXPECT_EQ(changed, i == 5) << i;
  }
}

std::uint16_t u16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t u32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

struct TileRecord {
  std::uint16_t x, y, width, height;
  std::string jpeg;
};

struct Packet {
  bool key = false;
  std::uint16_t width = 0, height = 0;
  std::uint32_t frame = 0;
  std::uint16_t index = 0, count = 0;
  std::vector<TileRecord> tiles;
};

Packet parse_packet(const std::string& p) {
  Packet out;
  EXPECT_GE(p.size(), kPacketHeader);
  EXPECT_EQ(p[0], 2);
  out.key = p[1] == 1;
  out.width = u16(p, 2);
  out.height = u16(p, 4);
  out.frame = u32(p, 6);
  const std::uint16_t n = u16(p, 10);
  out.index = u16(p, 12);
  out.count = u16(p, 14);
  std::size_t at = kPacketHeader;
  for (std::uint16_t i = 0; i < n; ++i) {
    TileRecord t{u16(p, at), u16(p, at + 2), u16(p, at + 4), u16(p, at + 6), {}};
    const std::uint32_t len = u32(p, at + 8);
    t.jpeg = p.substr(at + kTileRecordHeader, len);
    at += kTileRecordHeader + len;
    out.tiles.push_back(std::move(t));
  }
  EXPECT_EQ(at, p.size());
  return out;
}

TEST(StreamPackets, TilesFillPacketsAndAnOversizedTileTravelsAlone) {
  auto tile = [](std::uint16_t x, std::size_t bytes) {
    return EncodedTile{std::string(bytes, static_cast<char>('a' + x % 26)), x, 0, 128, 128};
  };
  // 16 + 3 × (12 + 5000) = 15052 fits; the oversized fourth goes alone.
  std::vector<EncodedTile> tiles{tile(0, 5000), tile(1, 5000), tile(2, 5000), tile(3, 20000), tile(4, 100),
                                 tile(5, 100)};
  const auto packets = pack_frame_tiles(tiles, true, 1280, 720, 77);
  ASSERT_EQ(packets.size(), 3u);
  std::vector<std::size_t> counts;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const Packet p = parse_packet(packets[i]);
    EXPECT_TRUE(p.key);
    EXPECT_EQ(p.width, 1280);
    EXPECT_EQ(p.height, 720);
    EXPECT_EQ(p.frame, 77u);
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(p.count, 3);
    counts.push_back(p.tiles.size());
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{3, 1, 2}));
  EXPECT_LE(packets[0].size(), kPacketLimit);
  EXPECT_EQ(packets[1].size(), kPacketHeader + kTileRecordHeader + 20000);
  // The oversized tile shares its packet with nobody, not even a small one after it.
  EXPECT_EQ(parse_packet(packets[1]).tiles[0].x, 3);
  EXPECT_EQ(parse_packet(packets[2]).tiles[0].x, 4);
  EXPECT_EQ(parse_packet(packets[2]).tiles[1].x, 5);
  // An oversized first tile opens no empty packet before it.
  const auto big_first = pack_frame_tiles({tile(0, 20000), tile(1, 10)}, true, 256, 128, 1);
  ASSERT_EQ(big_first.size(), 2u);
  EXPECT_EQ(parse_packet(big_first[0]).tiles.size(), 1u);
  EXPECT_EQ(parse_packet(pack_frame_tiles({tile(0, 10)}, false, 2, 2, 1)[0]).key, false);
}

// The scaler's arithmetic written out plainly, one thread.
std::vector<std::uint8_t> plain_box(const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh,
                                    std::uint32_t tw, std::uint32_t th) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(tw) * th * 4);
  const float fx = static_cast<float>(sw) / static_cast<float>(tw), fy = static_cast<float>(sh) / static_cast<float>(th);
  for (std::uint32_t r = 0; r < th; ++r) {
    const auto y0 = static_cast<std::uint32_t>(static_cast<float>(r) * fy);
    const auto y1 = std::clamp(static_cast<std::uint32_t>(static_cast<float>(r + 1) * fy), y0 + 1, sh);
    for (std::uint32_t c = 0; c < tw; ++c) {
      const auto x0 = static_cast<std::uint32_t>(static_cast<float>(c) * fx);
      const auto x1 = std::clamp(static_cast<std::uint32_t>(static_cast<float>(c + 1) * fx), x0 + 1, sw);
      for (int k = 0; k < 3; ++k) {
        std::uint64_t sum = 0;
        for (std::uint32_t y = y0; y < y1; ++y)
          for (std::uint32_t x = x0; x < x1; ++x) sum += src[(static_cast<std::size_t>(y) * sw + x) * 4 + k];
        out[(static_cast<std::size_t>(r) * tw + c) * 4 + k] = static_cast<std::uint8_t>(sum / ((y1 - y0) * (x1 - x0)));
      }
      out[(static_cast<std::size_t>(r) * tw + c) * 4 + 3] = 255;
    }
  }
  return out;
}

TEST(StreamFrame, TheScalerGivesOnePictureOnAnyNumberOfWorkers) {
  const std::uint32_t sw = 333, sh = 217;
  std::vector<std::uint8_t> src(static_cast<std::size_t>(sw) * sh * 4);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const struct {
    std::uint32_t tw, th;
  } sizes[] = {{128, 90}, {333, 217}, {500, 300}, {1, 1}, {100, 217}};
  for (const auto& s : sizes) {
    const auto expected = plain_box(src, sw, sh, s.tw, s.th);
    for (unsigned workers : {1u, 2u, 8u})
      EXPECT_EQ(os::resample_screen_picture(src.data(), sw * 4, sw, sh, s.tw, s.th, workers), expected)
          << s.tw << "x" << s.th << " on " << workers;
  }
  EXPECT_TRUE(os::resample_screen_picture(src.data(), sw * 4, sw, sh, 0, 5, 2).empty());
  const struct {
    unsigned processors, workers;
  } counts[] = {{0, 1}, {1, 1}, {2, 1}, {4, 3}, {8, 7}, {9, 8}, {64, 8}};
  for (const auto& c : counts) EXPECT_EQ(os::capture_worker_count(c.processors), c.workers) << c.processors;
}

// RGB of one baseline JPEG.
std::vector<std::uint8_t> decode_jpeg(const std::string& bytes, int& width, int& height) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  width = static_cast<int>(cinfo.output_width);
  height = static_cast<int>(cinfo.output_height);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rgb;
}

class Stream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::display_available()) GTEST_SKIP() << "no display";
    if (!test::warp_pointer(3, 3)) GTEST_SKIP() << "the display refused a connection";
    session_.settings = [] { return ScreenShareSettings{1280, 80, 30}; };
    session_.frames = &queue_;
    session_.send_text = [this](const std::string& text) {
      std::lock_guard lock(mu_);
      sent_.push_back(text);
    };
    session_.end_session = [this](const std::array<std::uint8_t, 16>& id) {
      std::lock_guard lock(mu_);
      ended_ = id == session_.session_id;
      session_.stop.request_stop();
    };
    session_.session_id[0] = 42;
  }
  void TearDown() override {
    session_.stop.request_stop();
    if (runner_.joinable()) runner_.join();
  }
  void start() {
    runner_ = std::thread([this] { run_screen_share_stream(session_); });
  }
  std::vector<Packet> next_frame() {
    auto packets = queue_.pop_for(10s);
    std::vector<Packet> out;
    if (!packets) {
      ADD_FAILURE() << "no frame came";
      return out;
    }
    for (const auto& p : *packets) out.push_back(parse_packet(p));
    return out;
  }
  static std::size_t tile_count(const std::vector<Packet>& frame) {
    std::size_t n = 0;
    for (const auto& p : frame) n += p.tiles.size();
    return n;
  }

  ScreenFrameQueue queue_{1};
  ScreenShareSession session_;
  std::thread runner_;
  std::mutex mu_;
  std::vector<std::string> sent_;
  bool ended_ = false;
};

TEST_F(Stream, KeyFrameReassemblesTheScreenAndAnIdleScreenSendsNothing) {
  test::ColourWindow patch(100, 100, 200, 150, 0x20c040);
  ASSERT_TRUE(patch.ok());
  start();
  const auto key = next_frame();
  ASSERT_FALSE(key.empty());
  EXPECT_TRUE(key[0].key);
  // The test display is 1280 × 800: not scaled, 10 × 7 tiles.
  EXPECT_EQ(key[0].width, 1280);
  EXPECT_EQ(key[0].height, 800);
  EXPECT_EQ(tile_count(key), 70u);
  EXPECT_EQ(key[0].count, key.size());
  auto direct = capture_screen_area(ScreenArea{0, 0, 1280, 800});
  ASSERT_TRUE(direct) << direct.error();
  int worst = 0;
  std::uint64_t total = 0, samples = 0;
  for (const auto& p : key) {
    for (const auto& t : p.tiles) {
      int w = 0, h = 0;
      const auto rgb = decode_jpeg(t.jpeg, w, h);
      ASSERT_EQ(w, t.width);
      ASSERT_EQ(h, t.height);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < 3; ++k) {
            const int got = rgb[(static_cast<std::size_t>(y) * w + x) * 3 + k];
            const int want = (*direct)[((static_cast<std::size_t>(t.y) + y) * 1280 + t.x + x) * 4 + (2 - k)];
            worst = std::max(worst, std::abs(got - want));
            total += static_cast<std::uint64_t>(std::abs(got - want));
            ++samples;
          }
    }
  }
  // JPEG error at quality 80: small on average, larger only at sharp colour edges.
  EXPECT_LE(worst, 80);
  EXPECT_LT(static_cast<double>(total) / static_cast<double>(samples), 2.0);

  // Nothing changes for a while: the queue stays empty, then one change
  // arrives as a small frame whose number skipped the idle frames.
  EXPECT_FALSE(queue_.pop_for(300ms));
  test::ColourWindow change(700, 500, 20, 20, 0xff00ff);
  ASSERT_TRUE(change.ok());
  const auto delta = next_frame();
  ASSERT_FALSE(delta.empty());
  EXPECT_FALSE(delta[0].key);
  EXPECT_GT(delta[0].frame, key[0].frame + 1);
  EXPECT_GE(tile_count(delta), 1u);
  EXPECT_LE(tile_count(delta), 4u);
  for (const auto& t : delta[0].tiles) {
    EXPECT_LT(std::abs(int(t.x) - 700), 128 + 20);
    EXPECT_LT(std::abs(int(t.y) - 500), 128 + 20);
  }
}

TEST_F(Stream, RefreshPauseAndAFullQueueEachBringAKeyFrame) {
  start();
  ASSERT_TRUE(next_frame()[0].key);
  session_.refresh_requested = true;
  auto refreshed = next_frame();
  ASSERT_FALSE(refreshed.empty());
  EXPECT_TRUE(refreshed[0].key);
  EXPECT_EQ(tile_count(refreshed), 70u);
  EXPECT_FALSE(session_.refresh_requested.load());

  session_.paused = true;
  EXPECT_FALSE(queue_.pop_for(200ms));  // a frame under way when the pause came may still land
  ASSERT_FALSE(queue_.pop_for(400ms));
  session_.paused = false;
  auto resumed = next_frame();
  ASSERT_FALSE(resumed.empty());
  EXPECT_TRUE(resumed[0].key);

  // Hold a frame in the one-slot queue until the sender has had one refused.
  session_.refresh_requested = true;
  ASSERT_TRUE(test::eventually([&] { return queue_.refused() > 0 || !session_.refresh_requested.load(); }));
  const std::size_t refused = queue_.refused();
  test::ColourWindow change(40, 40, 30, 30, 0x0000ff);
  ASSERT_TRUE(change.ok());
  ASSERT_TRUE(test::eventually([&] { return queue_.refused() > refused; }));
  (void)next_frame();
  auto after = next_frame();
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(after[0].key);
  EXPECT_EQ(tile_count(after), 70u);
}

TEST_F(Stream, AFailedCaptureSendsTheStopMessageAndEndsTheSession) {
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  run_screen_share_stream(session_);
  ::unsetenv("WAYLAND_DISPLAY");
  std::lock_guard lock(mu_);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].rfind("{\"t\":\"stopped\",\"reason\":\"Desktop control needs an X11 session", 0), 0u) << sent_[0];
  EXPECT_TRUE(ended_);
  EXPECT_FALSE(queue_.pop_for(0ms));
}

// A viewer with control, on the fixture window: its lease is a RemoteInput one.
class RemoteInputOnTheFixture : public test::LeasedFixture {
 protected:
  void SetUp() override {
    test::LeasedFixture::SetUp();
    if (IsSkipped() || HasFailure()) return;
    release_desktop_control(std::nullopt, false);
    auto approval = acquire_desktop_control("viewer", "remote input", DesktopScope::RemoteInput);
    ASSERT_TRUE(approval) << approval.error();
    auto lease = redeem_desktop_approval(*approval, false);
    ASSERT_TRUE(lease) << lease.error();
    lease_ = *lease;
    restore_thread_lease(lease_);
  }
  static boost::json::object message(const char* json) {
    return boost::json::parse(json).as_object();
  }
  void apply(const char* json) {
    const auto m = message(json);
    apply_remote_input(m.at("t").as_string(), m);
  }
  std::string at_pad(const char* t, int x, int y, int b) {
    return fmt::format(R"({{"t":"{}","x":{},"y":{},"b":{}}})", t, (x + 0.5) / 1280.0, (y + 0.5) / 800.0, b);
  }
};

TEST_F(RemoteInputOnTheFixture, MovesButtonsWheelAndKeysArrive) {
  auto size = os::screen_size();
  ASSERT_TRUE(size);
  if (size->x != 1280 || size->y != 800) GTEST_SKIP() << "the fractions are for a 1280 x 800 screen";
  const auto pad = where("pad");
  const int x = pad.x + 30, y = pad.y + 30;
  apply(fmt::format(R"({{"t":"m","x":{},"y":{}}})", (x + 0.5) / 1280.0, (y + 0.5) / 800.0).c_str());
  auto at = os::pointer_position();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, x);
  EXPECT_EQ(at->y, y);
  // "b": 0 left, 1 middle, 2 right; X numbers them 1, 2, 3.
  for (int b : {0, 1, 2}) {
    apply(at_pad("d", x, y, b).c_str());
    apply(at_pad("u", x, y, b).c_str());
    auto press = window_->wait_line("pad press ");
    ASSERT_TRUE(press) << b;
    std::istringstream fields(press->substr(10));
    int px = 0, py = 0, button = 0;
    fields >> px >> py >> button;
    EXPECT_EQ(button, b + 1);
    EXPECT_EQ(px, x);
    ASSERT_TRUE(window_->wait_line("pad release "));
  }
  apply(at_pad("d", x, y, 3).c_str());  // no such button: dropped
  EXPECT_FALSE(window_->wait_line("pad press ", 300ms));

  const auto list = where("list");
  apply(fmt::format(R"({{"t":"m","x":{},"y":{}}})", (list.center_x() + 0.5) / 1280.0, (list.center_y() + 0.5) / 800.0)
            .c_str());
  apply(R"({"t":"w","dy":-25})");
  auto scrolled = window_->wait_line("scrolled ");
  ASSERT_TRUE(scrolled);
  EXPECT_GT(std::stoi(scrolled->substr(9)), 0);

  const auto name = where("name");
  apply(fmt::format(R"({{"t":"d","x":{},"y":{}}})", (name.center_x() + 0.5) / 1280.0, (name.center_y() + 0.5) / 800.0)
            .c_str());
  apply(R"({"t":"u"})");
  apply(R"({"t":"k","code":"KeyA","key":"a","down":true})");
  apply(R"({"t":"k","code":"KeyA","key":"a","down":false})");
  ASSERT_TRUE(window_->wait_line("key a"));
  apply(R"({"t":"k","code":"ControlLeft","key":"Control","down":true,"ctrl":true})");
  apply(R"({"t":"k","code":"KeyA","key":"a","down":true,"ctrl":true})");
  apply(R"({"t":"k","code":"KeyA","down":false})");
  apply(R"({"t":"k","code":"ControlLeft","down":false})");
  ASSERT_TRUE(window_->wait_line("key a ctrl"));
  apply(R"({"t":"txt","s":"hé"})");
  apply(R"({"t":"k","code":7,"down":"yes"})");  // wrong types: ignored
  apply(R"({"t":"zz"})");
  std::string text;
  ASSERT_TRUE(test::eventually([&] {
    while (auto line = window_->wait_line("text name ", 50ms)) text = line->substr(10);
    return text == "hé";
  })) << text;

  // Without the lease nothing arrives.
  restore_thread_lease(DesktopLease{});
  apply(at_pad("d", x, y, 0).c_str());
  apply(at_pad("u", x, y, 0).c_str());
  EXPECT_FALSE(window_->wait_line("pad press ", 300ms));
}

}  // namespace
}  // namespace cvn::os_tools
