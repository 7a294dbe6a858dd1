#include "brain/cloud/device_messages.hpp"

#include "brain/cognitive/tagged.hpp"
#include "common/json.hpp"

namespace cvn::cloud {

namespace {
// The message itself is the first level; the 128th is refused.
constexpr std::size_t kMaxDepth = 127;
}  // namespace

Result<ServerToDevice> parse_server_to_device(std::string_view text) {
  auto parsed = json::parse(text, {.refuse_duplicate_keys = true, .max_depth = kMaxDepth});
  if (!parsed) return fail(std::move(parsed).error());
  return cognitive::read_tagged<ServerToDevice>(*parsed, "type", "ServerToDevice");
}

std::string serialize_device_to_server(const DeviceToServer& message) {
  boost::json::value out = cognitive::write_tagged(message, "type");
  if (const auto* r = std::get_if<McpResult>(&message); r && !r->is_error)
    json::stable_erase(out.as_object(), "is_error");
  return json::dump(out);
}

}  // namespace cvn::cloud

namespace cvn {

Result<cloud::ModelChange> RecordValue<cloud::ModelChange>::read(const boost::json::value& v) {
  auto change = cognitive::read_tagged<decltype(cloud::ModelChange::change)>(v, "action", "ModelChange");
  if (!change) return fail(std::move(change).error());
  return cloud::ModelChange{std::move(*change)};
}

boost::json::value RecordValue<cloud::ModelChange>::write(const cloud::ModelChange& c) {
  return cognitive::write_tagged(c.change, "action");
}

}  // namespace cvn
