// Computer tools 1 to 10: shell commands, files and folders, drives, folder
// shares, programs and windows.
#include "brain/tools/catalogue_groups.hpp"
#include "brain/tools/schema.hpp"
#include "brain/tools/tool_definition.hpp"

namespace cvn::tools {

namespace {

using namespace schema;

constexpr std::string_view kRunCommand =
    "Run a shell command on the user's computer (PowerShell on Windows by default, or cmd via "
    "shell:\"cmd\"; sh elsewhere)."
    " Use it for terminal work, scripts, installing and running programs, and changing system settings (e.g. reg, "
    "winget). "
    "Returns exit code + combined stdout/stderr."
    " "
    "Prefer this for anything scriptable.";

constexpr std::string_view kReadDiskFile =
    "Read a text file from anywhere on the user's disk by absolute path."
    " "
    "For a long file, read a page of lines at a time with offset (the first line, counted from "
    "1) and maxLines; the reply then says \"showing lines X-Y of N\", so read on from Y+1 "
    "instead of from the top.";

constexpr std::string_view kSharePath =
    "Share a folder or a whole drive of this computer with the user's other computers, read-only, the same way as "
    "the Share button in the panel. "
    "The person at this computer is always asked first, whatever the automation mode; if they "
    "decline, stop and ask the user how to proceed."
    " "
    "Returns the new share as JSON ({id, label, kind, path, writable}).";

// The examples name programs and a document of this build's desktop, so the
// model is not sent after Windows programs that do not exist here.
constexpr std::string_view kLaunchApp =
    "Launch an application or open a file/URL with its default program (e.g. \"gedit\", \"libreoffice\", "
    "\"/home/me/Documents/file.docx\", \"nautilus\").";

}  // namespace

void append_system_tools(boost::json::array& out) {
  out.emplace_back(tool_definition(
      "run_command", kRunCommand,
      object_of({{"command", of_type("string", "The command line to run.")},
                 {"shell", one_of("string", {"powershell", "cmd"}, "Windows shell (default powershell).")},
                 {"cwd", of_type("string", "Working directory.")},
                 {"timeoutMs", of_type("number", "Timeout in ms (default 60000).")}},
                {"command"})));
  out.emplace_back(tool_definition("read_disk_file", kReadDiskFile,
                                   object_of({{"path", of_type("string")},
                                              {"maxBytes", of_type("number")},
                                              {"offset", of_type("number", "First line to read, counted from 1.")},
                                              {"maxLines", of_type("number", "How many lines to read from offset.")}},
                                             {"path"})));
  out.emplace_back(tool_definition(
      "write_disk_file", "Create or overwrite (or append to) a file anywhere on the user's disk.",
      object_of({{"path", of_type("string")}, {"content", of_type("string")}, {"append", of_type("boolean")}},
                {"path", "content"})));
  out.emplace_back(tool_definition("list_directory",
                                   "List the entries of a folder on the user's disk (defaults to the home directory).",
                                   object_of({{"path", of_type("string")}}, {})));
  out.emplace_back(
      tool_definition("list_drives",
                      "List the disks and mounted volumes on the user's computer (letter or mount point, label, "
                      "size).",
                      object_of({}, {})));
  out.emplace_back(tool_definition(
      "share_path", kSharePath,
      object_of(
          {{"path", of_type("string",
                            "Absolute path of the folder or drive root, e.g. \"D:\\\\\" or \"/Volumes/Data\" (see "
                            "list_drives).")},
           {"label", of_type("string", "Optional name for the share; defaults to the folder's name.")}},
          {"path"})));
  out.emplace_back(
      tool_definition("launch_app", kLaunchApp,
                      object_of({{"target", of_type("string")}, {"args", array_of(of_type("string"))}}, {"target"})));
  out.emplace_back(
      tool_definition("focus_window",
                      "Bring an open application window to the foreground by (partial) title, so subsequent "
                      "system_type / system_press_keys go to it.",
                      object_of({{"title", of_type("string")}}, {"title"})));
  out.emplace_back(
      tool_definition("list_windows",
                      "List the open application windows on the desktop (each as \"[pid] process - window "
                      "title\"). Use this to discover and \"catch\" what apps are running before managing them.",
                      object_of({}, {})));
  out.emplace_back(tool_definition(
      "manage_window",
      "Manage an open application window: focus, minimize, maximize, restore, close "
      "(gracefully), or kill (force-terminate). Target it by partial window title or by process "
      "id from list_windows.",
      object_of({{"title", of_type("string", "Partial window title to match.")},
                 {"pid", of_type("number", "Process id from list_windows.")},
                 {"action", one_of("string", {"focus", "minimize", "maximize", "restore", "close", "kill"})}},
                {"action"})));
}

}  // namespace cvn::tools
