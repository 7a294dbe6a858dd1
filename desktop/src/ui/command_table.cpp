#include "ui/command_table.hpp"

#include <fmt/format.h>

namespace cvn::ui {

std::string CommandContext::not_managed_text(std::string_view name) {
  return fmt::format("state not managed for field `{}`", name);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string not_available_text(std::string_view command) {
  return fmt::format("Command {} is not available in this build.", command);
}

Result<boost::json::object> ArgValue<boost::json::object>::read(const boost::json::value& v) {
  if (const auto* o = v.if_object()) return *o;
  return fail(record_error::invalid_type(v, "a map"));
}

Result<boost::json::array> ArgValue<boost::json::array>::read(const boost::json::value& v) {
  if (const auto* a = v.if_array()) return *a;
  return fail(record_error::invalid_type(v, "a sequence"));
}

namespace detail {

Result<const boost::json::value*> find_member(std::string_view command, const Payload& payload,
                                              std::string_view key) {
  if (std::holds_alternative<BytesPayload>(payload)) return fail(bytes_payload_text(command, key));
  const auto* object = std::get<boost::json::value>(payload).if_object();
  if (!object) return nullptr;
  return object->if_contains(key);
}

}  // namespace detail

bool CommandTable::filled(std::string_view name) const {
  auto index = context::command_index(name);
  return index && slots_[*index].filled();
}

std::size_t CommandTable::filled_count() const {
  std::size_t n = 0;
  for (const auto& s : slots_) n += s.filled() ? 1 : 0;
  return n;
}

}  // namespace cvn::ui
