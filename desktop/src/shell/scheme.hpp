#pragma once
// The `pw` scheme: the program's own pages served to its web views. This
// first form serves the UI files under the UI folder; the built pages, the
// go link and studio assets join it in their own files.
#include <filesystem>
#include <string_view>

#include "platform/host/host.hpp"

namespace cvn::shell {

// The file under the UI folder that the path names; never a file outside it.
host::SchemeResponse serve_ui_file(const std::filesystem::path& ui_folder, std::string_view path);

// "text/html" and the rest, by the lowered extension.
std::string_view content_type_for(std::string_view extension);

// The scheme's handler: answers the responder exactly once.
void handle_pw_scheme_request(const std::filesystem::path& ui_folder, const host::SchemeRequest& request,
                              const host::SchemeResponder& responder);

}  // namespace cvn::shell
