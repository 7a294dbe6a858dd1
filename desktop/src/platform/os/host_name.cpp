#include "platform/os/host_name.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

namespace cvn::os {

std::string system_host_name() {
  std::array<char, 256> buffer{};
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

}  // namespace cvn::os
