// Program entry of corvane_os: the desktop program, or one of its worker
// roles chosen from the command line.
#include <string>
#include <vector>

#include "shell/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return cvn::shell::run_app(args);
}
