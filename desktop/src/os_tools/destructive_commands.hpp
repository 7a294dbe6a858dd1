#pragma once
// Whether a command line can delete data, change how the computer is set
// up, raise privileges, run fetched code or reach secrets. Such a command is
// asked about even when System control runs without asking. A plain
// substring test over a normalised copy, so it errs on the side of asking.
#include <string>
#include <string_view>

namespace cvn::os_tools {

// White space runs as one space (none at the ends), "\" as "/", every
// character in full lower case.
std::string normalize_command_text(std::string_view command);

bool is_destructive_command(std::string_view command);

}  // namespace cvn::os_tools
