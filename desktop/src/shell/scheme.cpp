#include "shell/scheme.hpp"

#include <array>
#include <utility>

#include <boost/url/decode_view.hpp>

#include "common/files.hpp"
#include "common/text.hpp"
#include "context/app_configuration.hpp"

namespace cvn::shell {
namespace fs = std::filesystem;

namespace {

// Component by component, so "/ui-other" never counts as inside "/ui".
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::string decoded(std::string_view text) {
  auto pct = boost::urls::make_pct_string_view(text);
  if (!pct) return std::string(text);
  std::string out;
  for (char c : pct->decode()) out += c;
  return out;
}

}  // namespace

// Refusals too: a web view may neither keep nor sniff any answer of the scheme.
host::SchemeResponse not_found_response(std::string text) {
  return {404, {{"cache-control", "no-store"}, {"x-content-type-options", "nosniff"}}, std::move(text)};
}

host::SchemeResponse forbidden_response() {
  return {403, {{"cache-control", "no-store"}, {"x-content-type-options", "nosniff"}}, "Forbidden"};
}

std::string_view content_type_for(std::string_view ext) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> types{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  for (const auto& [e, t] : types)
    if (e == ext) return t;
  return "application/octet-stream";
}

host::SchemeResponse serve_ui_file(const fs::path& ui_folder, std::string_view path) {
  std::string_view rel = path;
  if (rel.starts_with("/app/"))
    rel.remove_prefix(5);
  else if (rel.starts_with("/app"))
    rel.remove_prefix(4);
  while (rel.starts_with('/')) rel.remove_prefix(1);
  const std::string relative = decoded(rel);

  std::error_code ec;
  fs::path folder = fs::canonical(ui_folder, ec);
  if (ec) folder = ui_folder;
  const fs::path target = fs::canonical(ui_folder / relative, ec);
  if (ec) return not_found_response("Not found: " + relative);
  if (!inside(target, folder) && !inside(target, ui_folder)) return forbidden_response();

  auto bytes = common::read_file(target);
  if (!bytes) return not_found_response("Not found: " + bytes.error());
  std::string ext = target.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  ext = common::ascii_lower(ext);
  host::SchemeResponse r{200,
                         {{"content-type", std::string(content_type_for(ext))},
                          {"access-control-allow-origin", "*"},
                          {"cache-control", "no-store"},
                          {"x-content-type-options", "nosniff"}},
                         std::move(*bytes)};
  if (ext == "html")
    r.headers.emplace_back("content-security-policy", context::ui_file_policy(context::app_configuration()));
  return r;
}

}  // namespace cvn::shell
