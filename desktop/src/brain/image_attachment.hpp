#pragma once
// Image attachments of chat messages as the models take them.
#include <optional>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace cvn::brain {

// {mediaType, data} for an object whose `mediaType` is "image/png",
// "image/jpeg" or "image/webp" and whose `data` is a non-empty text; a data
// URL "data:<type>;base64,<payload>" gives the payload alone.
std::optional<boost::json::object> image_attachment_from_json(const boost::json::value& value);

}  // namespace cvn::brain
