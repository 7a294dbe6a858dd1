// Screenshots: the marks and the scaling on synthetic pictures, then the
// tools against a real Chromium on the test's own X display.
#include "brain/browser/screenshots.hpp"

#include <gtest/gtest.h>

#include "brain/browser/chromium_tools_test_util.hpp"
#include "brain/browser/page_access.hpp"
#include "brain/browser/page_bridge.hpp"
#include "brain/chat/cloud_chat_seal.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"

namespace cvn::browser {
namespace {

namespace asio = boost::asio;
namespace bj = boost::json;

os::RgbPicture solid(std::uint32_t width, std::uint32_t height, std::uint8_t grey) {
  return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3, grey)};
}

std::array<int, 3> pixel(const os::RgbPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = p.pixels.data() + (static_cast<std::size_t>(y) * p.width + x) * 3;
  return {px[0], px[1], px[2]};
}

std::string data_url(const os::RgbPicture& p) {
  auto jpeg = os::encode_rgb_jpeg(p.pixels, static_cast<int>(p.width), static_cast<int>(p.height), 95);
  EXPECT_TRUE(jpeg) << jpeg.error();
  return "data:image/jpeg;base64," + common::base64_encode(jpeg ? *jpeg : std::string());
}

os::RgbPicture decoded(const bj::value& image) {
  EXPECT_EQ(image.at("mediaType"), "image/jpeg");
  const auto bytes = chat::base64_decode(image.at("data").as_string());
  if (!bytes) return {};
  auto picture = os::decode_jpeg_rgb(*bytes);
  return picture ? std::move(*picture) : os::RgbPicture{};
}

constexpr std::array<int, 3> kBlendedOnGrey100 = {211, 118, 88};  // 0.95 × (217, 119, 87) + 0.05 × 100
constexpr std::array<int, 3> kGrey100 = {100, 100, 100};
constexpr std::array<int, 3> kWhite = {255, 255, 255};

TEST(ScreenshotMarks, RectanglesBlendExactlyAndClipAtTheEdges) {
  auto p = solid(10, 6, 100);
  blend_rect(p, -3, 4, 5, 9);  // partly outside on the left and below
  blend_rect(p, 8, 0, 0, 3);   // no width
  blend_rect(p, 5, 0, -2, 3);  // negative width
  for (std::uint32_t y = 0; y < 6; ++y)
    for (std::uint32_t x = 0; x < 10; ++x)
      EXPECT_EQ(pixel(p, x, y), (x < 2 && y >= 4) ? kBlendedOnGrey100 : kGrey100) << x << "," << y;
}

TEST(ScreenshotMarks, TagsStayInsideThePictureWithWhiteDigits) {
  auto p = solid(200, 100, 100);
  // Index 123 at the right edge: its 27 × 15 tag is moved left, to x 173.
  mark_element_box(p, *json::parse(R"({"i":123,"x":190.4,"y":10,"w":30,"h":20,"label":"Go"})"));
  for (std::uint32_t x = 170; x < 200; ++x) {
    const bool in_tag = x >= 173;
    EXPECT_EQ(pixel(p, x, 24) != kGrey100, in_tag) << x;  // row 24: tag only (the frame's top is rows 10-11)
  }
  // The first digit, "1", drawn 6 × 12 from (176, 11): glyph row 0 is 0x04
  // (bit 2), which only picture column 3 reads.
  EXPECT_EQ(pixel(p, 176 + 3, 11), kWhite);
  EXPECT_EQ(pixel(p, 176 + 2, 11), kBlendedOnGrey100);
  EXPECT_EQ(pixel(p, 176 + 4, 11), kBlendedOnGrey100);
  // Glyph row 6 (0x0E: bits 3, 2, 1) is picture row 11 + 11, columns 2-4.
  for (std::uint32_t c = 0; c < 6; ++c)
    EXPECT_EQ(pixel(p, 176 + c, 22), c >= 2 && c <= 4 ? kWhite : kBlendedOnGrey100) << c;
  // The third digit, "3", starts 14 columns on.
  EXPECT_EQ(pixel(p, 190 + 0, 11), kWhite);  // 0x1F: every column lit

  // At the bottom the tag moves up to keep its 15 rows: rows 85-99.
  auto q = solid(60, 100, 100);
  mark_element_box(q, *json::parse(R"({"i":7,"x":5,"y":97,"w":10,"h":10})"));
  EXPECT_EQ(pixel(q, 5 + 12, 85), kBlendedOnGrey100);
  EXPECT_EQ(pixel(q, 5 + 12, 84), kGrey100);
  EXPECT_EQ(pixel(q, 5 + 13, 90), kGrey100);  // 13 wide: 7 × 1 + 6

  // A box without its width is not drawn.
  auto r = solid(20, 20, 100);
  mark_element_box(r, *json::parse(R"({"i":1,"x":2,"y":2,"h":5})"));
  EXPECT_EQ(r.pixels, solid(20, 20, 100).pixels);
}

TEST(ScreenshotScaling, AHalvingAveragesFineStripesInsteadOfSamplingThem) {
  // One-pixel black and white columns: a two-tap sample at a 2× shrink lands
  // on one colour; the widened triangle gives even grey.
  os::RgbPicture stripes = solid(64, 8, 0);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 1; x < 64; x += 2)
      for (int c = 0; c < 3; ++c) stripes.pixels[(y * 64 + x) * 3 + c] = 255;
  const auto half = os::resize_rgb_triangle(stripes, 32, 4);
  ASSERT_EQ(half.width, 32u);
  ASSERT_EQ(half.height, 4u);
  for (std::uint32_t x = 1; x < 31; ++x) EXPECT_NEAR(pixel(half, x, 2)[0], 128, 8) << x;
  EXPECT_TRUE(os::resize_rgb_triangle(stripes, 0, 4).pixels.empty());
}

TEST(ScreenshotScaling, APictureIsScaledToThePageAndItsBoxesListed) {
  const auto big = solid(2560, 1440, 100);
  bj::array boxes;
  for (int i = 0; i < 75; ++i)
    boxes.push_back(bj::object{{"i", i}, {"x", 10 + i * 16}, {"y", 100}, {"w", 12}, {"h", 12}, {"label", "E" + std::to_string(i)}});
  const auto done = annotate_screenshot(data_url(big), {2, 1280, 720}, boxes, true);
  ASSERT_TRUE(done);
  const auto picture = decoded(done->image);
  EXPECT_EQ(picture.width, 1280u);
  EXPECT_EQ(picture.height, 720u);
  std::string list;
  for (int i = 0; i < 60; ++i) list += (i ? "\n[" : "[") + std::to_string(i) + "] E" + std::to_string(i);
  EXPECT_EQ(done->caption,
            "Screenshot captured (1280x720). Coordinates map 1:1 to move_mouse and click_at. 75 elements are outlined "
            "with their index.\n\nNumbered elements (the number is the index for click/fill):\n" +
                list + "\n\u2026(15 more)");
  const auto plain = annotate_screenshot(data_url(big), {2, 1280, 720}, boxes, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->caption, "Screenshot captured (1280x720). Coordinates map 1:1 to move_mouse and click_at.");
  EXPECT_FALSE(annotate_screenshot("data:image/jpeg;base64,bm90IGEganBlZw==", {2, 1280, 720}, boxes, true));
  EXPECT_FALSE(annotate_screenshot(data_url(big), {2, 0, 720}, boxes, true));
}

class ScreenshotTools : public test::ChromiumTools {
 protected:
  ScreenshotTools()
      : ChromiumTools("<!doctype html><title>Shot</title><body style=\"margin:0\"><button>One</button> "
                      "<a href=\"/x\">Two</a><p>words</p></body>") {}
  void TearDown() override {
    set_screenshot_settings({});
    set_page_bridge_settings({});
    ChromiumTools::TearDown();
  }
  common::ToolOutput shot(bool elements, bj::object settings = {}) {
    return tool(take_screenshot(std::move(settings), *brain, elements));
  }
  // A tool call while the page is in front, emulated at that size and pixel ratio.
  common::ToolOutput shot_emulated(bool elements, int width, int height, double dpr) {
    auto tab = tool(get_active_tab(*brain));
    const auto target = chrome::target_for_tab_id(*tab_number(*tab));
    return chrome::test::run([&]() -> asio::awaitable<common::ToolOutput> {
      auto connecting = chrome::chrome_connect(chrome::page_socket_address(browser_->port(), *target));
      auto conn = co_await std::move(connecting);
      if (!conn) co_return common::ToolOutput{.text = conn.error()};
      // Tabs open in the background, and a hidden page draws no frame to capture.
      auto raising = chrome::chrome_call(*conn, "Page.bringToFront", {});
      auto raised = co_await std::move(raising);
      if (!raised) co_return common::ToolOutput{.text = raised.error()};
      auto overriding = chrome::chrome_call(
          *conn, "Emulation.setDeviceMetricsOverride",
          {{"width", width}, {"height", height}, {"deviceScaleFactor", dpr}, {"mobile", false}});
      auto set = co_await std::move(overriding);
      if (!set) co_return common::ToolOutput{.text = set.error()};
      auto taking = agent::with_current_run(run_, take_screenshot({}, *brain, elements));
      co_return co_await std::move(taking);
    }());
  }
};

TEST_F(ScreenshotTools, PicturesComeInPagePixelsWithTheirCaptions) {
  EXPECT_EQ(shot(false, {{"visionEnabled", false}}).text, "Screenshots are disabled in settings.");
  (void)tool(open_tab_tool(*brain, server_.url("/page"), true));

  const auto at_one = shot_emulated(false, 640, 400, 1);
  EXPECT_EQ(at_one.text, "Screenshot captured (640x400). Coordinates in this image map 1:1 to move_mouse and click_at.");
  ASSERT_TRUE(at_one.image) << at_one.text;
  EXPECT_FALSE(at_one.is_error);
  auto picture = decoded(*at_one.image);
  EXPECT_EQ(picture.width, 640u);
  EXPECT_EQ(picture.height, 400u);

  const auto at_two = shot_emulated(false, 1280, 720, 2);
  EXPECT_EQ(at_two.text, "Screenshot captured (1280x720). Coordinates map 1:1 to move_mouse and click_at.");
  ASSERT_TRUE(at_two.image);
  picture = decoded(*at_two.image);
  EXPECT_EQ(picture.width, 1280u);
  EXPECT_EQ(picture.height, 720u);

  const auto marked = shot_emulated(true, 640, 400, 1);
  EXPECT_EQ(marked.text, "Screenshot captured (640x400). Coordinates map 1:1 to move_mouse and click_at. 2 elements "
                         "are outlined with their index.\n\nNumbered elements (the number is the index for "
                         "click/fill):\n[0] One\n[1] Two");
  ASSERT_TRUE(marked.image);
  picture = decoded(*marked.image);
  // The button's frame is drawn at its top-left corner in the mark colour.
  const auto corner = pixel(picture, 0, 1);
  EXPECT_NEAR(corner[0], 217, 24);
  EXPECT_NEAR(corner[1], 119, 24);
  EXPECT_NEAR(corner[2], 87, 24);
}

TEST_F(ScreenshotTools, APageHeldByADialogEndsTheCaptureAtItsLimit) {
  (void)tool(open_tab_tool(*brain, server_.url("/page"), true));
  set_screenshot_settings({.chrome_limit = std::chrono::milliseconds(1500)});
  set_page_bridge_settings({.enable_limit = std::chrono::milliseconds(1000),
                            .stalled_enable_limit = std::chrono::milliseconds(500),
                            .watcher_limit = std::chrono::milliseconds(500)});
  // In front, so that only the dialog holds the capture.
  auto tab = tool(get_active_tab(*brain));
  ASSERT_TRUE(tab);
  auto front = chrome::test::browser_call(browser_->port(), "Target.activateTarget",
                                          {{"targetId", *chrome::target_for_tab_id(*tab_number(*tab))}});
  ASSERT_TRUE(front) << front.error();
  (void)page_expression("setTimeout(function () { alert('Held'); }, 0), 'armed'");
  const auto start = std::chrono::steady_clock::now();
  const auto held = shot(false);
  EXPECT_EQ(held.text,
            "Could not capture a screenshot: the page stopped answering (a dialog box may be open on it).");
  EXPECT_FALSE(held.image);
  EXPECT_FALSE(held.is_error);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST(ScreenshotNoTab, AppTabsWithoutATabSayWhy) {
  test::BrowserBrain b;
  b.settings(R"({"agentBrowser":"builtin"})");
  const std::string run = b.admit(agent::RunOrigin::command);
  const auto out = rt::test::run_task(b.runtime, agent::with_current_run(run, take_screenshot({}, *b.brain, true)));
  EXPECT_EQ(out.text, explain_missing_page(*b.brain));
  EXPECT_FALSE(out.image);
}

}  // namespace
}  // namespace cvn::browser
