#include "brain/tools/schema.hpp"

#include <boost/json/array.hpp>

namespace cvn::tools::schema {

namespace {

void describe(boost::json::object& o, std::string_view description) {
  if (!description.empty()) o["description"] = description;
}

boost::json::array strings(std::initializer_list<std::string_view> values) {
  boost::json::array out;
  out.reserve(values.size());
  for (auto v : values) out.emplace_back(v);
  return out;
}

boost::json::object properties_of(std::initializer_list<Property> properties) {
  boost::json::object out;
  out.reserve(properties.size());
  for (const auto& p : properties) out[p.name] = p.schema;
  return out;
}

}  // namespace

boost::json::object of_type(std::string_view type, std::string_view description) {
  boost::json::object o;
  o["type"] = type;
  describe(o, description);
  return o;
}

boost::json::object one_of(std::string_view type, std::initializer_list<std::string_view> values,
                           std::string_view description) {
  boost::json::object o;
  o["type"] = type;
  o["enum"] = strings(values);
  describe(o, description);
  return o;
}

boost::json::object array_of(boost::json::object items, std::string_view description) {
  boost::json::object o;
  o["type"] = "array";
  o["items"] = std::move(items);
  describe(o, description);
  return o;
}

boost::json::object described_array(std::string_view description, boost::json::object items) {
  boost::json::object o;
  o["type"] = "array";
  describe(o, description);
  o["items"] = std::move(items);
  return o;
}

boost::json::object object_of(std::initializer_list<Property> properties,
                              std::initializer_list<std::string_view> required) {
  boost::json::object o = object_without_required(properties);
  o["required"] = strings(required);
  return o;
}

boost::json::object object_without_required(std::initializer_list<Property> properties) {
  boost::json::object o;
  o["type"] = "object";
  o["properties"] = properties_of(properties);
  return o;
}

boost::json::object rectangle(std::string_view description) {
  boost::json::object o = object_of(
      {{"x", of_type("number")}, {"y", of_type("number")}, {"width", of_type("number")}, {"height", of_type("number")}},
      {"x", "y", "width", "height"});
  describe(o, description);
  return o;
}

}  // namespace cvn::tools::schema
