#include "brain/small_services.hpp"

#include <boost/json/array.hpp>

#include "brain/brain.hpp"
#include "brain/settings/loose_values.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"
#include "store/json_store.hpp"

namespace cvn::brain {

namespace bj = boost::json;

void register_context_menus(store::JsonStore& store) {
  const auto entry = [](std::string_view id, std::string_view title, std::string_view context) {
    bj::object e;
    e.emplace("id", id);
    e.emplace("title", title);
    e.emplace("contexts", bj::array{bj::value(context)});
    return e;
  };
  bj::object items;
  items.emplace(kContextMenusKey, bj::array{entry("ask-selection", "Ask Corvane about \"%s\"", "selection"),
                                            entry("summarize-page", "Summarize this page with Corvane", "page")});
  store.set_storage_items("session", items);
}

void refresh_remote_approval_scope(Brain& brain) {
  const auto settings = read_settings_document(brain.store());
  const auto it = settings.find("remoteApprovalScope");
  brain.set_remote_approval_scope(it != settings.end() && it->value().is_string()
                                      ? std::string(it->value().get_string())
                                      : std::string("all"));
}

namespace {
bool settings_switch_on(store::JsonStore& store, std::string_view key) {
  const auto settings = read_settings_document(store);
  const auto it = settings.find(key);
  return it != settings.end() && it->value().is_bool() && it->value().get_bool();
}
}  // namespace

bool is_plugin_hub_enabled(store::JsonStore& store) { return settings_switch_on(store, "pluginHub"); }
bool is_orrin_enabled(store::JsonStore& store) { return settings_switch_on(store, "orrin"); }

std::string sanitize_tool_name_part(std::string_view text) {
  std::string out;
  // One "_" per character, however many bytes it takes.
  for (char32_t c : decode_chars(text)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

std::string mcp_tool_name_cut(std::string_view server, std::string_view tool) {
  std::string name = "mcp__" + sanitize_tool_name_part(server) + "__" + sanitize_tool_name_part(tool);
  // Sanitised text is ASCII, so any byte cut lies between characters.
  if (name.size() > kToolNameLimit) name.resize(kToolNameLimit);
  return name;
}

std::optional<bj::object> image_attachment_from_json(const bj::value& value) {
  const auto* o = value.if_object();
  if (!o) return std::nullopt;
  const auto* media = o->if_contains("mediaType");
  const auto* data = o->if_contains("data");
  if (!media || !media->is_string() || !data || !data->is_string()) return std::nullopt;
  const std::string_view type = media->get_string();
  if (type != "image/png" && type != "image/jpeg" && type != "image/webp") return std::nullopt;
  std::string_view payload = data->get_string();
  if (payload.empty()) return std::nullopt;

  constexpr std::string_view kPrefix = "data:";
  constexpr std::string_view kMarker = ";base64,";
  if (payload.starts_with(kPrefix)) {
    const auto rest = payload.substr(kPrefix.size());
    const auto semi = rest.find(';');
    if (semi != std::string_view::npos && semi > 0 && rest.substr(semi).starts_with(kMarker))
      payload = rest.substr(semi + kMarker.size());
  }
  bj::object out;
  out.emplace("mediaType", type);
  out.emplace("data", payload);
  return out;
}

void random_base36_chars(std::string& out, std::size_t n) { out += common::random_string(n); }

}  // namespace cvn::brain
