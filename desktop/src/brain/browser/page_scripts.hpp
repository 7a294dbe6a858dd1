#pragma once
// The three scripts the program places in web pages, built into the program
// from the .js files beside this header: the dispatch shim (a message channel
// of the kind a content script expects, and `__qovDispatch`), the page script
// (numbering, the look and acting actions, the overlay, the dialog
// substitutes) and the main-world dialog watcher (a function expression
// called with its property name).
#include <string_view>

namespace cvn::embedded {
std::string_view dispatch_shim_source();
std::string_view page_script_source();
std::string_view dialog_watcher_source();
}  // namespace cvn::embedded

namespace cvn::browser {
using embedded::dialog_watcher_source;
using embedded::dispatch_shim_source;
using embedded::page_script_source;
}  // namespace cvn::browser
