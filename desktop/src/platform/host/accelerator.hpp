#pragma once
// Accelerator text of global shortcuts ("CmdOrCtrl+Shift+Space") read into
// modifiers and a key named as X11 key symbols are.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace cvn::host {

struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // X11 key symbol name: "space", "F12", "a", "Return"
  bool operator==(const Accelerator&) const = default;
};

// Modifier and key names are case-insensitive; "CmdOrCtrl" is Control here.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace cvn::host
