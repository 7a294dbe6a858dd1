#include "brain/browser/screenshots.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <mutex>

#include "brain/browser/browser_choice.hpp"
#include "brain/browser/page_access.hpp"
#include "brain/browser/page_bridge.hpp"
#include "brain/browser/tabs.hpp"
#include "brain/chat/cloud_chat_seal.hpp"
#include "common/base64.hpp"
#include "brain/chrome/chrome_launch.hpp"
#include "brain/chrome/devtools.hpp"
#include "brain/chrome/page_targets.hpp"
#include "common/json_convert.hpp"
#include "rt/time.hpp"
#include "ui/tab_access.hpp"

namespace cvn::browser {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

constexpr std::array<std::uint8_t, 3> kMarkColour = {217, 119, 87};
constexpr std::size_t kListedBoxes = 60;
constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";

// Rows top to bottom, bit 4 the leftmost column.
constexpr std::array<std::array<std::uint8_t, 7>, 10> kDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

std::mutex g_settings_mutex;
ScreenshotSettings g_settings;

ScreenshotSettings screenshot_settings() {
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

double number_of(const bj::value& holder, std::string_view key) {
  const bj::value* v = json_member(holder, key);
  return v ? json_value_to_f64(*v) : std::numeric_limits<double>::quiet_NaN();
}

std::int64_t round_half_up(double x) { return static_cast<std::int64_t>(std::floor(x + 0.5)); }

// The part after the first "base64,", or the whole text.
std::string_view base64_part(std::string_view capture) {
  const std::size_t at = capture.find("base64,");
  return at == std::string_view::npos ? capture : capture.substr(at + 7);
}

void put_pixel(os::RgbPicture& p, std::int64_t x, std::int64_t y, std::array<std::uint8_t, 3> colour) {
  if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(p.width) || y >= static_cast<std::int64_t>(p.height)) return;
  std::uint8_t* px = p.pixels.data() + (static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) * 3;
  px[0] = colour[0];
  px[1] = colour[1];
  px[2] = colour[2];
}

void draw_digit(os::RgbPicture& p, std::int64_t left, std::int64_t top, int digit) {
  const auto& glyph = kDigits[static_cast<std::size_t>(digit)];
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 6; ++c)
      if ((glyph[static_cast<std::size_t>(7 * r / 12)] >> (4 - 5 * c / 6)) & 1) put_pixel(p, left + c, top + r, {255, 255, 255});
}

}  // namespace

void mark_element_box(os::RgbPicture& p, const bj::value& box) {
  const double x = number_of(box, "x"), y = number_of(box, "y"), w = number_of(box, "w"), h = number_of(box, "h");
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return;
  const std::int64_t X = round_half_up(x), Y = round_half_up(y);
  const std::int64_t W = std::max<std::int64_t>(round_half_up(w), 0), H = std::max<std::int64_t>(round_half_up(h), 0);
  blend_rect(p, X, Y, W, 2);
  blend_rect(p, X, Y + H - 2, W, 2);
  blend_rect(p, X, Y, 2, H);
  blend_rect(p, X + W - 2, Y, 2, H);
  const bj::value* index = json_member(box, "i");
  const std::string text = index ? json_value_to_js_string(*index) : std::string("undefined");
  const auto n = static_cast<std::int64_t>(text.size());
  const auto tw = static_cast<std::int64_t>(p.width), th = static_cast<std::int64_t>(p.height);
  const std::int64_t lx = std::min(std::max<std::int64_t>(X, 0), std::max<std::int64_t>(tw - 6 - 7 * n, 0));
  const std::int64_t ly = std::min(std::max<std::int64_t>(Y, 0), std::max<std::int64_t>(th - 15, 0));
  blend_rect(p, lx, ly, 7 * n + 6, 15);
  for (std::int64_t k = 0; k < n; ++k) {
    const char c = text[static_cast<std::size_t>(k)];
    if (c >= '0' && c <= '9') draw_digit(p, lx + 3 + 7 * k, ly + 1, c - '0');
  }
}

namespace {

std::string box_list(const bj::array& boxes) {
  std::string list;
  for (std::size_t i = 0; i < boxes.size() && i < kListedBoxes; ++i) {
    if (i > 0) list += '\n';
    const bj::value* index = json_member(boxes[i], "i");
    const bj::value* label = json_member(boxes[i], "label");
    list += "[" + (index ? json_value_to_js_string(*index) : std::string("undefined")) + "] " +
            (label ? json_value_to_js_string(*label) : std::string("undefined"));
  }
  if (boxes.size() > kListedBoxes) list += "\n\u2026(" + std::to_string(boxes.size() - kListedBoxes) + " more)";
  return list;
}

bj::value image_part(std::string base64) { return bj::object{{"mediaType", "image/jpeg"}, {"data", std::move(base64)}}; }

common::ToolOutput text_only(std::string text) { return common::ToolOutput{.text = std::move(text)}; }

// The record's member as the size text of the plain caption.
std::string size_text(double measured, const bj::value& tab, std::string_view key) {
  if (!std::isnan(measured) && measured != 0) return js_number_text(measured);
  const bj::value* v = json_member(tab, key);
  return v && json_value_is_truthy(*v) ? json_value_to_js_string(*v) : std::string("?");
}

asio::awaitable<Result<std::string>> capture_in_chrome(brain::Brain& brain, std::uint64_t tab) {
  auto ensuring = chrome::ensure_chrome(brain);
  const auto port = co_await std::move(ensuring);
  if (!port) co_return fail(explain_missing_page(brain));
  auto resolving = chrome::resolve_page_target(tab, *port);
  const auto target = co_await std::move(resolving);
  if (!target) co_return fail("no page open");
  auto connecting = chrome::chrome_connect(chrome::page_socket_address(*port, *target));
  auto conn = co_await std::move(connecting);
  if (!conn) co_return fail(std::move(conn).error());
  auto capturing = chrome::chrome_call(*conn, "Page.captureScreenshot", {{"format", "jpeg"}, {"quality", 70}});
  auto captured = co_await rt::with_timeout(screenshot_settings().chrome_limit, std::move(capturing));
  if (!captured) co_return fail("the page stopped answering (a dialog box may be open on it)");
  if (!*captured) co_return fail(std::move(*captured).error());
  const bj::value* data = json_member(**captured, "data");
  if (!data || !data->is_string()) co_return fail("Chrome returned no image");
  co_return std::string(kJpegPrefix) + std::string(data->get_string());
}

asio::awaitable<Result<std::string>> capture_app_tab(brain::Brain& brain) {
  auto tabs = app_tab_access(brain);
  const auto label = tabs && tabs->active_tab_label ? tabs->active_tab_label() : std::nullopt;
  if (!label) co_return fail("no active tab");
  if (!tabs->capture_webview) co_return fail("the active tab is not available");
  auto capturing = tabs->capture_webview(*label, screenshot_settings().app_tab_limit);
  co_return co_await std::move(capturing);
}

}  // namespace

void set_screenshot_settings(ScreenshotSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = settings;
}

void blend_rect(os::RgbPicture& p, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return;
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(x + width, p.width), y1 = std::min<std::int64_t>(y + height, p.height);
  for (std::int64_t row = y0; row < y1; ++row)
    for (std::int64_t col = x0; col < x1; ++col) {
      std::uint8_t* px = p.pixels.data() + (static_cast<std::size_t>(row) * p.width + static_cast<std::size_t>(col)) * 3;
      for (std::size_t c = 0; c < 3; ++c) {
        const float v = 0.95f * static_cast<float>(kMarkColour[c]) + 0.05f * static_cast<float>(px[c]);
        px[c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
    }
}

std::optional<AnnotatedScreenshot> annotate_screenshot(std::string_view capture, const PageMetrics& metrics,
                                                       const bj::array& boxes, bool elements) {
  const auto bytes = chat::base64_decode(base64_part(capture));
  if (!bytes) return std::nullopt;
  auto decoded = os::decode_jpeg_rgb(*bytes);
  if (!decoded) return std::nullopt;
  const auto limit = [](double v) {
    if (!(v > 0)) return std::uint32_t{0};
    return static_cast<std::uint32_t>(std::min(v, 4294967295.0));
  };
  const std::uint32_t tw = limit(metrics.vw), th = limit(metrics.vh);
  if (tw == 0 || th == 0) return std::nullopt;
  os::RgbPicture picture = os::resize_rgb_triangle(*decoded, tw, th);
  if (picture.pixels.empty()) return std::nullopt;
  if (elements)
    for (const auto& box : boxes) mark_element_box(picture, box);
  auto encoded = os::encode_rgb_jpeg(picture.pixels, static_cast<int>(tw), static_cast<int>(th), 70);
  if (!encoded) return std::nullopt;
  std::string caption = "Screenshot captured (" + js_number_text(metrics.vw) + "x" + js_number_text(metrics.vh) +
                        "). Coordinates map 1:1 to move_mouse and click_at.";
  if (elements)
    caption += " " + std::to_string(boxes.size()) +
               " elements are outlined with their index.\n\nNumbered elements (the number is the index for "
               "click/fill):\n" +
               box_list(boxes);
  return AnnotatedScreenshot{std::move(caption), image_part(common::base64_encode(*encoded))};
}

asio::awaitable<common::ToolOutput> take_screenshot(bj::object settings, brain::Brain& brain, bool elements) {
  if (const bj::value* vision = settings.if_contains("visionEnabled"); vision && vision->is_bool() && !vision->get_bool())
    co_return text_only("Screenshots are disabled in settings.");
  auto finding = get_active_tab(brain);
  const auto found = co_await std::move(finding);
  const bj::value tab = found ? *found : bj::value(nullptr);
  if (!json_value_is_truthy(tab)) co_return text_only(explain_missing_page(brain));
  if (is_internal_browser_page(tab))
    co_return text_only("There's no web page to capture (currently " + page_display_label(tab) +
                        "). Ask the user to open a website first, or paste the page's URL or text.");
  const auto number = tab_number(tab);
  const bool usable = number && *number != 0 &&
                      *number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

  PageMetrics metrics;
  bj::array boxes;
  bool measured = false;
  if (elements && usable) {
    auto asking = call_page_action(brain, *number, bj::object{{"action", "element_boxes"}});
    const bj::value reply = co_await std::move(asking);
    const bj::value* ok = json_member(reply, "ok");
    const bj::value* data = json_member(reply, "data");
    if (ok && json_value_is_truthy(*ok) && data && json_value_is_truthy(*data)) {
      metrics = {number_of(*data, "dpr"), number_of(*data, "vw"), number_of(*data, "vh")};
      if (const bj::value* b = json_member(*data, "boxes"); b && b->is_array()) boxes = b->get_array();
      measured = true;
    }
  }
  if (!measured && usable) {
    auto asking = call_page_action(brain, *number, bj::object{{"action", "page_metrics"}});
    const bj::value reply = co_await std::move(asking);
    const bj::value* ok = json_member(reply, "ok");
    const bj::value* data = json_member(reply, "data");
    if (ok && json_value_is_truthy(*ok) && data && json_value_is_truthy(*data)) {
      const double dpr = number_of(*data, "dpr");
      metrics.dpr = std::isnan(dpr) || dpr == 0 ? 1 : dpr;
      const double vw = number_of(*data, "vw"), vh = number_of(*data, "vh");
      metrics.vw = std::isnan(vw) ? 0 : static_cast<double>(round_half_up(vw));
      metrics.vh = std::isnan(vh) ? 0 : static_cast<double>(round_half_up(vh));
    }
  }

  Result<std::string> capture = fail(std::string());
  if (choose_agent_browser(brain).kind == AgentBrowser::Kind::DevTools) {
    auto capturing = capture_in_chrome(brain, number.value_or(0));
    capture = co_await std::move(capturing);
  } else {
    auto capturing = capture_app_tab(brain);
    capture = co_await std::move(capturing);
  }
  if (!capture) co_return text_only("Could not capture a screenshot: " + capture.error() + ".");

  const double dpr = metrics.dpr, vw = metrics.vw, vh = metrics.vh;
  if ((dpr > 1 || !boxes.empty()) && vw > 0 && vh > 0) {
    if (auto annotated = annotate_screenshot(*capture, metrics, boxes, elements))
      co_return common::ToolOutput{.text = std::move(annotated->caption), .image = std::move(annotated->image)};
  }
  const std::string raw(capture->starts_with(kJpegPrefix) ? std::string_view(*capture).substr(kJpegPrefix.size())
                                                          : std::string_view(*capture));
  std::string caption;
  if (dpr > 1 && vw > 0 && vh > 0) {
    const std::string factor = js_number_text(dpr);
    caption = "Screenshot captured (" + js_number_text(static_cast<double>(round_half_up(vw * dpr))) + "x" +
              js_number_text(static_cast<double>(round_half_up(vh * dpr))) + ", raw capture at " + factor +
              "x device pixels; downscaling failed, so divide image coordinates by " + factor +
              " for move_mouse and click_at).";
  } else {
    caption = "Screenshot captured (" + size_text(vw, tab, "width") + "x" + size_text(vh, tab, "height") +
              "). Coordinates in this image map 1:1 to move_mouse and click_at.";
  }
  co_return common::ToolOutput{.text = std::move(caption), .image = image_part(raw)};
}

}  // namespace cvn::browser
