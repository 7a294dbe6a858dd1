#include "brain/image_attachment.hpp"

#include <string_view>

namespace cvn::brain {

namespace bj = boost::json;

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

}  // namespace cvn::brain
