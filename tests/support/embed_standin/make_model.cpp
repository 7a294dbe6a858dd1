// Writes the stand-in model file: make_model <path>.
#include <cstdio>
#include <string>

#include "standin_model.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_model <path>\n");
    return 2;
  }
  const std::string tmp = std::string(argv[1]) + ".tmp";
  if (!cvn::test::write_standin_model(tmp) || std::rename(tmp.c_str(), argv[1]) != 0) {
    std::perror("make_model");
    return 1;
  }
  return 0;
}
