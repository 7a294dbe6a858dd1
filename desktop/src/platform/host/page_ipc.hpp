#pragma once
// The page side of `invoke` and `listen`, and the message format between a
// page's relay and the host. Toolkit-free so both hosts and tests share it.
//
// Shape: the page's own world gets `window.__cvn` ({invoke, listen}); it talks
// to a relay script that runs in a separate script world in the top frame
// only, through window messages whose source is the top window itself. Only the
// relay can reach the native handler, so sub-frames (whose messages carry their
// own window as source, and which get neither script) can never invoke.
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "platform/host/host.hpp"

namespace cvn::host::page_ipc {

// Name of the script world the relay runs in, and of its message handler.
inline constexpr const char* kWorld = "cvn-ipc";
inline constexpr const char* kHandler = "cvn";
// Scheme and host of the program's own pages.
inline constexpr const char* kOwnScheme = "pw";
inline constexpr const char* kOwnHost = "localhost";

// The script for the page's own world (top frame, document start). Defines
// `window.__cvn.invoke(name, args) -> Promise` and
// `window.__cvn.listen(event, callback) -> Promise<unlisten>`.
const std::string& page_script();

// The relay for the isolated world (top frame, document start). It posts each
// call to `window.webkit.messageHandlers.<kHandler>` and forwards the answers
// and events back to the page.
const std::string& relay_script();

// Script, evaluated in the relay's world, that hands one event to the page.
std::string event_script(std::string_view event, const boost::json::value& payload);

// Reads one message of the relay: {"cmd": text, "url": text, "args": JSON text}.
Result<Invocation> parse_relay_message(std::string_view text, const std::string& webview_label);

// True for "pw://localhost/..." (and the bare "pw://localhost").
bool is_own_page(std::string_view url);

// The engine loads the program's pages under pw://localhost; the other forms a
// page or the shell may use (http://pw.localhost, https://pw.localhost) are
// rewritten to it. Any other address is returned unchanged.
std::string engine_address(std::string_view url);

}  // namespace cvn::host::page_ipc

namespace cvn::host {

// What both hosts do with an invocation: the gate first, then the handler; a
// refusal, a missing handler or a throwing handler answers the page.
void dispatch_invocation(const InvokeGate& gate, const InvokeHandler& handler, Invocation inv,
                         InvokeResponder responder);

}  // namespace cvn::host
