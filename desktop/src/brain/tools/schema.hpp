#pragma once
// Builders for the argument schemas of the built-in tools. Each writes its
// members in one fixed order, and an empty description leaves the
// `description` member out, so the catalogues read as tables.
#include <boost/json/object.hpp>
#include <initializer_list>
#include <string_view>

namespace cvn::tools::schema {

struct Property {
  std::string_view name;
  boost::json::object schema;
};

// {type, description}
boost::json::object of_type(std::string_view type, std::string_view description = {});
// {type, enum, description}
boost::json::object one_of(std::string_view type, std::initializer_list<std::string_view> values,
                           std::string_view description = {});
// {type "array", items, description}
boost::json::object array_of(boost::json::object items, std::string_view description = {});
// {type "array", description, items}: the order some tools were first written in.
boost::json::object described_array(std::string_view description, boost::json::object items);
// {type "object", properties, required}
boost::json::object object_of(std::initializer_list<Property> properties,
                              std::initializer_list<std::string_view> required);
// {type "object", properties}, for the one tool whose root lists no `required`.
boost::json::object object_without_required(std::initializer_list<Property> properties);
// The rectangle of the screen tools: {type "object", properties x, y, width,
// height (numbers), required all four, description}.
boost::json::object rectangle(std::string_view description = {});

}  // namespace cvn::tools::schema
