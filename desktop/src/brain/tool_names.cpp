#include "brain/tool_names.hpp"

#include "brain/settings/loose_values.hpp"
#include "common/text.hpp"

namespace cvn::brain {

std::string sanitize_tool_name_part(std::string_view text) {
  std::string out;
  // One "_" per character, however many bytes it takes.
  for (char32_t c : common::decode_utf8(text)) {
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

}  // namespace cvn::brain
