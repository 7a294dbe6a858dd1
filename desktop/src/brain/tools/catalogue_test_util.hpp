#pragma once
// Reading the two catalogues in tests.
#include <boost/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "brain/tools/agent_tools.hpp"
#include "brain/tools/computer_tools.hpp"

namespace cvn::tools::test {

// The agent tools followed by the computer tools.
inline boost::json::array all_definitions() {
  boost::json::array all = agent_tool_definitions();
  for (auto& d : os_tool_definitions()) all.push_back(d);
  return all;
}

inline const boost::json::object& find_tool(const boost::json::array& defs, std::string_view name) {
  for (const auto& d : defs)
    if (d.as_object().at("name").as_string() == name) return d.as_object();
  throw std::runtime_error("no tool " + std::string(name));
}

// A schema below a tool's parameters, by a path such as
// "steps/items/status": "items" steps into an array's items, any other part
// into the property of that name.
inline const boost::json::object& schema_at(const boost::json::object& tool, std::string_view path) {
  const boost::json::object* at = &tool.at("parameters").as_object();
  while (!path.empty()) {
    const auto cut = path.find('/');
    const std::string_view part = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    at = part == "items" ? &at->at("items").as_object() : &at->at("properties").at(part).as_object();
  }
  return *at;
}

}  // namespace cvn::tools::test
