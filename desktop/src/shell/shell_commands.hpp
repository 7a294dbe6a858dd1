#pragma once
// Registration of the shell's own command bodies (version, remote session,
// app menu, UI ports, UI bus) and of the store's page-facing bodies.
#include "ui/command_table.hpp"

namespace cvn::shell {

void register_shell_commands(ui::CommandTable& table);
// storage_get and storage_set, whose bodies live in the store.
void register_store_commands(ui::CommandTable& table);

}  // namespace cvn::shell
