// Program entry of corvane_os. The command-line modes and the desktop
// application arrive with the application shell.
#include "common/log.hpp"

int main(int, char**) {
  cvn::log::line("corvane", "starting");
  return 0;
}
