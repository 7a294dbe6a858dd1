#pragma once
// The person's trash, as the freedesktop.org trash rules lay it
// out: an item goes to the home trash ($XDG_DATA_HOME/Trash) when it lives
// on the same file system, else to the trash at the top of its own mount
// ($top/.Trash/$uid when the administrator made one, else $top/.Trash-$uid),
// with an info file saying where it came from and when. Nothing is copied
// between file systems.
#include <filesystem>

#include "common/result.hpp"

namespace cvn::os {

// Moves a file or folder (a link itself, not what it points to) into the
// trash; answers where it now lies.
Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path);

}  // namespace cvn::os
