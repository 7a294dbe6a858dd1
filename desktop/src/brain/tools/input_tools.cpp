// Computer tools 11 to 21: the real pointer and keyboard, the screen, the
// controls of an application window and the clipboard. Coordinates are
// pixels of the latest desktop screenshot; the runs map them to the screen.
#include "brain/tools/catalogue_groups.hpp"
#include "brain/tools/schema.hpp"
#include "brain/tools/tool_definition.hpp"

namespace cvn::tools {

namespace {

using namespace schema;

boost::json::object mouse_button() { return one_of("string", {"left", "right", "middle"}); }

constexpr std::string_view kMoveMouse =
    "Glide the real mouse pointer, the way a hand would, to x,y given in pixels of the latest "
    "screenshot_desktop image (mapped to the screen for you; with no screenshot taken yet the "
    "numbers are raw screen pixels)."
    " "
    "Use it to hover; use system_click to click."
    " "
    "The reply says where the pointer landed.";

constexpr std::string_view kClick =
    "Move the real mouse pointer to x,y (pixels of the latest screenshot_desktop image) and "
    "click there, in any application."
    " "
    "Omit x,y to click where the pointer already is."
    " "
    "The reply carries a fresh picture of the same view, taken once the screen has settled: "
    "check the click with it instead of taking another screenshot."
    " "
    "Only when the reply has no picture, take a screenshot to confirm what happened.";

constexpr std::string_view kDrag =
    "Drag with the real mouse the way a hand does: press at x,y, move past the drag threshold, "
    "carry in a straight line (through the path waypoints, if given) to to_x,to_y, hover so "
    "the target notices, then release."
    " Use it for drag-and-drop in web pages and between windows, moving files, reordering lists, sliders, "
    "scrollbars, window edges, and drawing a shape tool's rectangle or ellipse from one corner to the other. "
    "All coordinates are pixels of the latest screenshot_desktop image."
    " modifiers are keys held during the drag, e.g. ctrl to copy in File Explorer. "
    "A right-button drag in File Explorer ends with a menu: choose from the picture the reply "
    "carries."
    " "
    "The reply carries a fresh picture of the same view."
    " "
    "To draw freehand, use system_draw instead.";

constexpr std::string_view kDraw =
    "Draw with the real mouse the way a hand holds a pen: the button goes down, the pointer follows each stroke at "
    "a natural drawing speed, slowing on curves and resting on corners so the app notices them, the button comes "
    "up, and the pen lifts between strokes. Choose the brush, pencil or shape tool, the colour and the size in the "
    "app first. "
    "Give EITHER strokes — a list of strokes, each a list of [x, y] points in pixels of the "
    "latest screenshot_desktop image — OR path, SVG path data (M L H V C S Q T A Z, one "
    "stroke per M) together with box, the {x, y, width, height} area of that image to draw it "
    "into; the path is scaled to fit the box, so write it in any units, and view names the "
    "frame it was written in (like an SVG viewBox) so the parts of a drawing split across "
    "calls line up."
    " "
    "One call draws at most about 20 seconds of strokes: split a big drawing into several "
    "calls, one part of the plan each."
    " "
    "The reply carries a fresh picture of the same view: check the part against the plan, and "
    "undo it (ctrl+z) if it came out wrong.";

constexpr std::string_view kScroll =
    "Turn the mouse wheel at x,y (pixels of the latest screenshot_desktop image; omit to "
    "scroll under the pointer)."
    " "
    "direction is up, down, left or right; amount is wheel notches, about three lines each "
    "(default 3, at most 30)."
    " "
    "The reply carries a fresh picture of the same view once the screen has settled; aim the "
    "next step with it."
    " "
    "Only when the reply has no picture, screenshot again: the picture has changed.";

constexpr std::string_view kPressKeys =
    "Press a key or shortcut in the focused window."
    " "
    "Write it the everyday way — \"ctrl+s\", \"alt+f4\", \"ctrl+shift+n\", \"win+d\", "
    "\"enter\", \"escape\" — or in SendKeys syntax: \"{ENTER}\", \"^c\" (Ctrl+C), \"%{F4}\" "
    "(Alt+F4), \"{TAB}\", \"{DOWN 3}\"."
    " "
    "The reply carries a fresh picture of the same view once the screen has settled, when one "
    "can be taken.";

constexpr std::string_view kScreenshotDesktop =
    "See the real screen as an image: any application, not just the embedded browser. "
    "By default the monitor holding the active window; scope \"all-screens\" shows every "
    "monitor, \"active-window\" just the front window in more detail."
    " "
    "region {x, y, width, height} (pixels of the previous screenshot) zooms into part of it to "
    "read small text."
    " "
    "The reply states the image size and where the mouse pointer is; give the mouse tools "
    "coordinates read from this image.";

// In place of a sentence that limited the tool to one desktop system: here
// the controls come from the accessibility bus.
constexpr std::string_view kListControls =
    "Read an application window's controls by name instead of guessing them from toolbar pixels: its buttons, "
    "tools, colour swatches, brushes, shapes, menus, tabs, dropdowns, sliders and text fields, grouped the way the "
    "app groups them, each with its state (selected, on, opens a list, disabled) and its centre in pixels of the "
    "latest screenshot_desktop image, ready for system_click. A drawing canvas or a document also gets its box: "
    "that is where the work goes. "
    "Call it after focusing the app and taking a screenshot, to learn every tool it offers "
    "before you plan."
    " "
    "title picks an open window by part of its title (default: the front window); filter keeps "
    "only controls whose name, group or kind contains that text."
    " Reads the window's controls through the accessibility bus (AT-SPI). "
    "Some apps describe few or no controls; read those from a zoomed screenshot instead.";

}  // namespace

void append_input_tools(boost::json::array& out) {
  out.emplace_back(tool_definition("system_move_mouse", kMoveMouse,
                                   object_of({{"x", of_type("number")}, {"y", of_type("number")}}, {"x", "y"})));
  out.emplace_back(tool_definition("system_click", kClick,
                                   object_of({{"x", of_type("number")},
                                              {"y", of_type("number")},
                                              {"button", mouse_button()},
                                              {"double", of_type("boolean")}},
                                             {})));
  out.emplace_back(tool_definition(
      "system_drag", kDrag,
      object_of(
          {{"x", of_type("number")},
           {"y", of_type("number")},
           {"to_x", of_type("number", "Where to release: a position in the image, not an offset.")},
           {"to_y", of_type("number")},
           {"path", array_of(array_of(of_type("number")),
                             "Optional waypoints [[x, y], ...] visited in order between the start and the end.")},
           {"button", mouse_button()},
           {"modifiers", array_of(one_of("string", {"ctrl", "shift", "alt"}), "Keys held during the drag.")},
           {"modifiers_at",
            one_of("string", {"drag", "press"},
                   "When those keys go down: once the drag has started (default, as File Explorer expects), "
                   "or before the press (for gestures such as Alt+drag in a design app).")},
           {"hold_ms", of_type("number", "Milliseconds to hold the button still before moving (default 250).")},
           {"hover_ms", of_type("number", "Milliseconds to hover over the target before releasing (default 400).")}},
          {"x", "y", "to_x", "to_y"})));
  out.emplace_back(tool_definition(
      "system_draw", kDraw,
      object_of(
          {{"strokes", array_of(array_of(array_of(of_type("number"))),
                                "[[[x, y], [x, y], ...], ...] — one list of points per stroke, in image pixels.")},
           {"path", of_type("string", "SVG path data, e.g. \"M 0 50 C 0 0 100 0 100 50\". Needs box.")},
           {"box", rectangle("The area of the image the path is fitted into, keeping its proportions.")},
           {"view", rectangle("Optional: the path's own frame in its units, like an SVG viewBox. This frame, not the "
                              "path's outline, is fitted into box; give the same view and box to every call of one "
                              "drawing.")},
           {"button", mouse_button()},
           {"smooth", of_type("boolean",
                              "Join the points of strokes as curves through bends, sharp at corners (default true); "
                              "false draws straight lines between them.")}},
          {})));
  out.emplace_back(tool_definition("system_scroll", kScroll,
                                   object_of({{"x", of_type("number")},
                                              {"y", of_type("number")},
                                              {"direction", one_of("string", {"up", "down", "left", "right"})},
                                              {"amount", of_type("number")}},
                                             {})));
  out.emplace_back(
      tool_definition("system_type",
                      "Type text into whatever window has keyboard focus, one character at a time like a person "
                      "(focus it first with focus_window or system_click). A newline in the text presses Enter "
                      "and a tab presses Tab.",
                      object_of({{"text", of_type("string")}}, {"text"})));
  out.emplace_back(
      tool_definition("system_press_keys", kPressKeys, object_of({{"keys", of_type("string")}}, {"keys"})));
  out.emplace_back(tool_definition(
      "screenshot_desktop", kScreenshotDesktop,
      object_of(
          {{"scope", one_of("string", {"active-screen", "all-screens", "active-window"})}, {"region", rectangle()}},
          {})));
  out.emplace_back(tool_definition(
      "list_controls", kListControls,
      object_of(
          {{"title", of_type("string", "Part of the window's title. Default: the window in front.")},
           {"filter", of_type("string",
                              "Keep only controls whose name, group or kind contains this text, e.g. \"brush\" or "
                              "\"color\".")}},
          {})));
  out.emplace_back(
      tool_definition("read_clipboard", "Read the current text contents of the system clipboard.", object_of({}, {})));
  out.emplace_back(tool_definition("set_clipboard", "Set the system clipboard text.",
                                   object_of({{"text", of_type("string")}}, {"text"})));
}

}  // namespace cvn::tools
