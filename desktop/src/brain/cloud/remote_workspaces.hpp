#pragma once
// What the web account's requests need of the code workspace and of Orrin's
// app tools, kept in a HookSlot (the code workspace's tool definitions are
// the governed path's ide_tool_definitions). An empty line offers nothing: no tool
// definitions, no project root, no allowed commands, and a call that still
// arrives is answered with the sentence of a tool not offered.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/not_built.hpp"
#include "common/result.hpp"
#include "common/tool_output.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

// "This computer does not offer the tool {} to your web account."
std::string not_offered_text(std::string_view tool);

// A project's separate copy for the web account's changes.
struct WebCopy {
  std::string folder;
  std::string branch;
};
// Making sure a copy exists: the copy (made_now when this call made it), or
// no copy with the reason why the project gets none.
struct WebCopyEnsured {
  std::optional<WebCopy> copy;
  bool made_now = false;
  std::string reason;
};

struct RemoteWorkspaceHooks {
  using Brain = brain::Brain;
  using Args = boost::json::value;
  // The project folder of a call: its `root` when open, else the one open folder.
  std::function<std::optional<std::string>(Brain&, const Args&)> resolve_ide_project_root =
      common::not_built("resolve_ide_project_root", "The code workspace");
  std::function<std::optional<std::string>(Brain&, const std::string&)> find_ide_build_root =
      common::not_built("find_ide_build_root", "The code workspace");
  std::function<std::optional<std::string>(Brain&, const std::string&)> find_ide_agent_run_root =
      common::not_built("find_ide_agent_run_root", "The code workspace");
  // What to do instead of a refused command.
  std::function<std::string(const std::string&)> ide_command_hint =
      common::not_built("ide_command_hint", "The code workspace");
  std::function<std::vector<std::string>(Brain&, const std::string&)> read_project_allowed_commands =
      common::not_built("read_project_allowed_commands", "The code workspace");
  // Runs one code-workspace tool with the arguments as given; `preapproved`:
  // the gate already has the person's yes for its command.
  std::function<boost::asio::awaitable<common::ToolOutput>(Brain&, std::string, Args, bool preapproved)> run_ide_tool =
      common::not_built("run_ide_tool", "The code workspace",
                        [](Brain&, std::string name, Args, bool) -> boost::asio::awaitable<common::ToolOutput> {
                          co_return common::ToolOutput{.text = not_offered_text(name), .is_error = true};
                        });
  // Blocking work: the project's existing web copy, or none.
  std::function<Result<std::optional<WebCopy>>(Brain&, const std::string&)> find_web_copy =
      common::not_built("find_web_copy", "The code workspace",
                        [](Brain&, const std::string&) -> Result<std::optional<WebCopy>> { return std::nullopt; });
  std::function<Result<WebCopyEnsured>(Brain&, const std::string&)> ensure_web_copy =
      common::not_built("ensure_web_copy", "The code workspace", [](Brain&, const std::string&) -> Result<WebCopyEnsured> {
        return WebCopyEnsured{.reason = "this computer keeps no separate copies of projects"};
      });
  // Tells the page that a web copy was made for `root`.
  std::function<void(Brain&, const std::string& root, const std::string& branch)> web_copy_created =
      common::not_built("web_copy_created", "The code workspace");
  // Orrin's app tools offered to the web account, and one call of them.
  std::function<std::vector<boost::json::object>(Brain&)> orrin_app_tools =
      common::not_built("orrin_app_tools", "Orrin");
  std::function<boost::asio::awaitable<common::ToolOutput>(Brain&, std::string, Args)> run_orrin_app_tool =
      common::not_built("run_orrin_app_tool", "Orrin",
                        [](Brain&, std::string name, Args) -> boost::asio::awaitable<common::ToolOutput> {
                          co_return common::ToolOutput{.text = not_offered_text(name), .is_error = true};
                        });
};

std::shared_ptr<const RemoteWorkspaceHooks> remote_workspace_hooks(brain::Brain& brain);

}  // namespace cvn::cloud
