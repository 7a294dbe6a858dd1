// Agent tools 25 to 35: seeing the active tab as an image, pointing by image
// coordinates, attaching files to upload inputs, searching and reading the
// page's text, keys, waiting, history and saving the page to memory.
#include "brain/tools/catalogue_groups.hpp"
#include "brain/tools/schema.hpp"
#include "brain/tools/tool_definition.hpp"

namespace cvn::tools {

namespace {

using namespace schema;

constexpr std::string_view kScreenshotElements =
    "Take a screenshot of the active tab "
    "with a numbered box drawn over every clickable/typeable element — each number is the "
    "SAME index that click and fill use"
    ". Use it to see where elements are and pick the right one (when the page is visual, when the read_page text "
    "list is ambiguous, or before clicking something tricky), then call click(index) or fill(index, text) with the "
    "number you see on the element. "
    "Requires a vision-capable model.";

constexpr std::string_view kUploadImage =
    "Attach a file to a file-upload input on the page without the system's file dialog, which you cannot open or "
    "read. Source 'path' (desktop app only) reads a file straight from the user's disk by absolute path, set in "
    "path; use it whenever the user names a file to upload, e.g. \""
    "upload C:\\\\Users\\\\me\\\\photo.jpg"
    "\". Source 'file' uses the file the user staged in Corvane "
    "with + Add → Upload file to a site, exactly as chosen"
    ". "
    "source 'last' (default) uses, in order: a staged file, else the most recent image in this "
    "chat — a picture pasted or added with + Add → Attach image (the chat's re-encoded "
    "JPEG copy, not the original file) or your last screenshot."
    " "
    "When the site needs the exact file (a document, a logo, an exact size), prefer source "
    "'file' or 'path'."
    " "
    "source 'screenshot' captures the current tab now."
    " The tool finds the page's file input by itself, hidden ones included; if a site only reveals it after a "
    "click, click its upload button first, then call this tool.";

constexpr std::string_view kWait =
    "Wait while a page finishes loading or updating. Use it after navigate or click when the page still shows the "
    "old or a half-loaded state (a spinner, empty results, something still generating or uploading), then read the "
    "page again unless the reply already includes it. "
    "Name what you are waiting for and it returns as soon as that holds, saying how long it "
    "took: until_text (text that should appear), until_gone (text that should disappear, e.g. "
    "\"Generating\") or until_url (part of the URL to reach); with one of these, seconds is "
    "the most to wait, up to 60. Without one it simply pauses 1-10 seconds."
    " "
    "Do not wait when the page is already settled.";

boost::json::object screenshot_point(std::initializer_list<std::string_view> required) {
  return object_of({{"x", of_type("integer", "X coordinate from the latest screenshot")},
                    {"y", of_type("integer", "Y coordinate from the latest screenshot")}},
                   required);
}

}  // namespace

void append_screen_tools(boost::json::array& out) {
  out.emplace_back(
      tool_definition("screenshot",
                      "Take a screenshot of the visible part of the active tab. Use it when visual layout "
                      "matters or read_page is insufficient (charts, images, canvas, complex layouts). Requires "
                      "a vision-capable model.",
                      object_of({}, {})));
  out.emplace_back(tool_definition("screenshot_elements", kScreenshotElements, object_of({}, {})));
  out.emplace_back(
      tool_definition("move_mouse",
                      "Move the visible mouse pointer to viewport coordinates (x, y) taken from the most recent "
                      "screenshot. Use it to hover menus or point at something. Coordinates map 1:1 to the "
                      "latest screenshot image.",
                      screenshot_point({"x", "y"})));
  out.emplace_back(with_dialog_parameters(
      tool_definition("click_at",
                      "Click at viewport coordinates (x, y) taken from the most recent screenshot. Prefer click "
                      "(by read_page index) for normal links/buttons/forms; use click_at for canvases, maps, "
                      "custom widgets, or anything read_page cannot index. Coordinates map 1:1 to the latest "
                      "screenshot image.",
                      screenshot_point({"x", "y"}))));
  out.emplace_back(tool_definition(
      "upload_image", kUploadImage,
      object_of(
          {{"source", one_of("string", {"last", "file", "screenshot", "path"},
                             "'path' = read a file from disk by absolute path (set `path`; desktop app only); 'file' = "
                             "the user-staged file; 'last' = staged file or most recent chat image (default); "
                             "'screenshot' = capture the tab now.")},
           {"path",
            of_type("string",
                    "Absolute path of a file on the user's disk to upload, e.g. "
                    "\"C:\\\\Users\\\\me\\\\photo.jpg\". Setting it implies source \"path\". Desktop app only.")},
           {"index", of_type("integer",
                             "Optional element index from read_page (the file input or its upload button) to "
                             "disambiguate when the page has more than one.")},
           {"filename", of_type("string",
                                "Optional file name to present to the site, e.g. \"photo.jpg\". Defaults to the source "
                                "file's name.")}},
          {})));
  out.emplace_back(
      tool_definition("find_text",
                      "Search the visible text of the active page for a phrase (case-insensitive). Scrolls the "
                      "first match into view and returns up to 10 matches with surrounding context.",
                      object_of({{"query", of_type("string", "Text to search for")}}, {"query"})));
  out.emplace_back(tool_definition(
      "read_selection", "Read the text the user currently has selected on the active page.", object_of({}, {})));
  out.emplace_back(with_dialog_parameters(tool_definition(
      "press_key",
      "Press a key on the currently focused element of the active page (e.g. Enter to submit the "
      "search box you just filled).",
      object_of({{"key", one_of("string", {"Enter", "Tab", "Escape", "ArrowDown", "ArrowUp", "Backspace"})}},
                {"key"}))));
  out.emplace_back(tool_definition(
      "wait", kWait,
      object_of({{"seconds",
                  of_type("integer",
                          "Seconds to wait (1-10), or with until_text / until_gone / until_url the most to wait (up "
                          "to 60)")},
                 {"until_text", of_type("string", "Return as soon as this text appears on the page.")},
                 {"until_gone", of_type("string", "Return as soon as this text is no longer on the page.")},
                 {"until_url", of_type("string", "Return as soon as the tab's URL contains this.")}},
                {"seconds"})));
  out.emplace_back(tool_definition(
      "go_back", "Go back one step in the active tab's history (like the browser Back button).", object_of({}, {})));
  out.emplace_back(
      tool_definition("remember_page",
                      "Save the active tab's visible text (with its title and URL) to the user's long-term "
                      "memory so it can be searched later with search_memory. Use it when the user asks to "
                      "remember, save, or bookmark the current page.",
                      object_of({}, {})));
}

}  // namespace cvn::tools
