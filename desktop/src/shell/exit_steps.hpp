#pragma once
// What the program does when it is asked to exit, after the desktop shell's
// loop has ended: one step per module, in order.
namespace cvn::host {
class Host;
}

namespace cvn::shell {

void run_exit_steps(host::Host& host);

}  // namespace cvn::shell
