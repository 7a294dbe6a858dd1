#include "common/connector_status.hpp"

#include <string_view>

#include <boost/json/object.hpp>

namespace cvn::common {

std::vector<std::string> format_connector_status_lines(std::span<const boost::json::array> lists, std::size_t limit) {
  std::vector<std::string> out;
  auto text = [](const boost::json::object& o, std::string_view key) -> std::string {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  for (const auto& list : lists) {
    for (const auto& record : list) {
      if (out.size() >= limit) return out;
      const auto* o = record.if_object();
      out.push_back(o ? text(*o, "connector_id") + "=" + text(*o, "status") : "=");
    }
  }
  return out;
}

}  // namespace cvn::common
