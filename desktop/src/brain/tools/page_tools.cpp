// The first twelve agent tools: reading the active tab, acting on its
// elements by index, moving between addresses and tabs, and handing the
// browser to the person.
#include "brain/tools/catalogue_groups.hpp"
#include "brain/tools/schema.hpp"
#include "brain/tools/tool_definition.hpp"

namespace cvn::tools {

namespace {

using namespace schema;

constexpr std::string_view kElementIndex = "Element index from read_page";
constexpr std::string_view kTabId = "Tab id from list_tabs";

constexpr std::string_view kReadPage =
    "Read the active browser tab. Returns the URL, title, visible text, and an indexed list of "
    "interactive elements as "
    "\"[index] <tag> label\"; a link reads \"[index] <a href=URL> text\" with its full URL, so this is also how to "
    "list every link on a page. The shorter page attached to an action's reply shows a link on the same site as its "
    "path (e.g. /pricing), and navigate and open_tab accept that path as it is. Indexes belong to the latest page "
    "listing and change when the page updates: click, fill and select only by numbers from the newest one. The "
    "reply to click, click_at, select_option, press_key, navigate and go_back usually already includes the page "
    "after the action; that attached page IS the fresh read, so act on it instead of calling read_page again. Call "
    "read_page when you have no current listing: a reply that carried no page, a page changed by fill or scroll, or "
    "an index that looks stale.";

constexpr std::string_view kClick =
    "Click the interactive element with the given index from the most recent page listing "
    "(read_page, or the page attached to your last action's reply)."
    " The index MUST come from that latest listing; if the page has changed since, read it again first. The reply "
    "usually includes the page after the click: that is the fresh read, so confirm the effect from it and call "
    "read_page only when the reply carries no page. If a click does not do what you expected, pick a different "
    "element from that page rather than clicking the same index again. If the click opens an alert, confirm or "
    "prompt dialog, the reply says what the dialog said and how it was answered: an alert with OK, a confirm or "
    "prompt with Cancel unless you pass dialog \"accept\" (and a prompt's answer in dialog_text).";

constexpr std::string_view kOpenTab =
    "Open a NEW browser tab."
    " Use it whenever the user wants a new tab or to open a site without leaving the current page, e.g. \"open a "
    "new tab\" or \"open example.com in a new tab\". "
    "To change the page in the CURRENT tab instead, use navigate.";

constexpr std::string_view kTakeOver =
    "Hand the browser to the person for a step only they should do: signing in, a password or "
    "one-time code, a captcha or other human check, a payment confirmation."
    " Say in reason what they need to do. The page is brought to the front, the person does the step and hands the "
    "browser back, and you are told when. Never type a password, guess a code or try to get past a check yourself: "
    "ask with this tool instead. If the person declines, carry on without that step, or stop and say what is "
    "needed.";

}  // namespace

void append_page_tools(boost::json::array& out) {
  out.emplace_back(tool_definition("read_page", kReadPage, object_of({}, {})));
  out.emplace_back(with_dialog_parameters(
      tool_definition("click", kClick, object_of({{"index", of_type("integer", kElementIndex)}}, {"index"}))));
  out.emplace_back(with_dialog_parameters(tool_definition(
      "fill",
      "Type text into the input, textarea, or contenteditable element with the given index from "
      "the most recent read_page result.",
      object_of({{"index", of_type("integer", kElementIndex)}, {"text", of_type("string", "Text to type")}},
                {"index", "text"}))));
  out.emplace_back(with_dialog_parameters(
      tool_definition("select_option",
                      "Choose an option in a dropdown by its visible text or value. Works on native <select> "
                      "menus AND on custom JavaScript/ARIA dropdowns (it opens the menu and clicks the matching "
                      "option). If it reports no match, click the dropdown to open it, call read_page, then "
                      "click the option by its index.",
                      object_of({{"index", of_type("integer", kElementIndex)},
                                 {"value", of_type("string", "Visible text or value of the option to choose")}},
                                {"index", "value"}))));
  out.emplace_back(
      tool_definition("scroll", "Scroll the active page up, down, to the top, or to the bottom.",
                      object_of({{"direction", one_of("string", {"up", "down", "top", "bottom"})}}, {"direction"})));
  out.emplace_back(
      tool_definition("navigate",
                      "Navigate the active tab to a URL. Use a full https URL, or a path starting with / (as a "
                      "page shows a link on its own site) to stay on the current site.",
                      object_of({{"url", of_type("string", "Full URL, e.g. https://example.com")}}, {"url"})));
  out.emplace_back(tool_definition("get_current_url", "Get the URL and title of the active tab.", object_of({}, {})));
  out.emplace_back(tool_definition(
      "open_tab", kOpenTab,
      object_of(
          {{"url", of_type("string", "Optional URL to load, e.g. https://example.com. Omit for a blank new tab.")},
           {"active", of_type("boolean", "Switch focus to the new tab. Defaults to true.")}},
          {})));
  out.emplace_back(
      tool_definition("list_tabs",
                      "List the open tabs in the current window with their id, title, URL, and which one is "
                      "active.",
                      object_of({}, {})));
  out.emplace_back(tool_definition("switch_tab", "Switch focus to an open tab by its id (get ids from list_tabs).",
                                   object_of({{"id", of_type("integer", kTabId)}}, {"id"})));
  out.emplace_back(tool_definition("close_tab", "Close an open tab by its id (get ids from list_tabs).",
                                   object_of({{"id", of_type("integer", kTabId)}}, {"id"})));
  out.emplace_back(tool_definition(
      "ask_person_to_take_over", kTakeOver,
      object_of(
          {{"reason", of_type("string", "What the person needs to do, in one sentence: \"Sign in to your bank\".")}},
          {"reason"})));
}

}  // namespace cvn::tools
