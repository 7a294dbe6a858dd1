// Where the modules meet the shell: their command bodies, their set-up
// steps and their worker loops, one line per module. A module that is not
// built has no line; its commands answer that they are not available and
// its set-up steps are skipped.
#include "brain/startup.hpp"
#include "shell/entry.hpp"
#include "shell/shell_commands.hpp"

namespace cvn::shell {

CommandTable module_commands() {
  CommandTable table;
  register_shell_commands(table);
  register_store_commands(table);
  return table;
}

ModuleSetup module_setup() {
  ModuleSetup m;
  m.start_brain = [](SetupContext& cx) {
    brain::BrainContext c;
    c.store = cx.app->store;
    c.runtime = &cx.runtime;
    c.data_folder = cx.data_folder;
    c.host = &cx.host;
    brain::create_brain(cx.host.states(), std::move(c));
  };
  return m;
}

WorkerMains module_worker_mains() {
  WorkerMains w;
  return w;
}

}  // namespace cvn::shell
