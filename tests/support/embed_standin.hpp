#pragma once
// Where the build put the stand-in embedding runtime, its model, the build of
// it that lacks one entry point, and the program built with their pins.
#include <filesystem>

namespace cvn::test {

std::filesystem::path standin_runtime();
std::filesystem::path standin_runtime_lacking_symbol();
std::filesystem::path standin_model();
std::filesystem::path standin_program();

}  // namespace cvn::test
