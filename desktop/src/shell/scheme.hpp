#pragma once
// The UI files of the `pw` scheme: the files under the UI folder, served to
// the program's own web views. The scheme's handler and its other routes are
// in scheme_routes.hpp.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host/host.hpp"

namespace cvn::shell {

// 404 with the text; every route of the scheme answers a miss with it.
host::SchemeResponse not_found_response(std::string text);
// 403 "Forbidden"; every refusal of the scheme.
host::SchemeResponse forbidden_response();

// The file under the UI folder that the path names; never a file outside it.
host::SchemeResponse serve_ui_file(const std::filesystem::path& ui_folder, std::string_view path);

// "text/html" and the rest, by the lowered extension.
std::string_view content_type_for(std::string_view extension);

}  // namespace cvn::shell
