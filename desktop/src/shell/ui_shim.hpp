#pragma once
// The UI shim of the program's own pages (shell page, side panel, options):
// the extension-style `chrome.storage`, `chrome.runtime` and
// `chrome.identity`, and the desktop bridge `corvaneOS`, built on the page
// IPC's `invoke` and `listen`. Installed as an initialization script of the
// main window, the side panel and the options window.
#include <string>

namespace cvn::shell {

const std::string& ui_shim_script();

}  // namespace cvn::shell
