#pragma once
// The single entry of every UI command a page sends once the desktop shell
// has admitted it: find the name in the command list, read the arguments,
// run the body at once or as a task, and answer the page exactly once.
#include <string>

#include "platform/host/host.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell {

// One invocation: the command name, the payload, the calling web view and
// the responder that settles the page's promise.
struct CommandCall {
  std::string name;
  ui::Payload payload;
  std::string webview;
  host::InvokeResponder responder;
};

class Dispatcher {
 public:
  Dispatcher(ui::CommandTable table, host::Host& host, rt::Runtime& runtime)
      : table_(std::move(table)), host_(&host), runtime_(&runtime) {}

  // False, leaving the call unanswered, when the name is not a command.
  // Otherwise the call is (or will be) answered; a command no module has
  // registered yet answers not_available_text.
  bool invoke_dispatcher(CommandCall call) const;

  const ui::CommandTable& table() const { return table_; }

 private:
  ui::CommandTable table_;
  host::Host* host_;
  rt::Runtime* runtime_;
};

}  // namespace cvn::shell
