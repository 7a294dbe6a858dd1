#include "platform/os/dynamic_library.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/embed_standin.hpp"
#include "support/temp_dir.hpp"

namespace cvn::os {
namespace {

namespace fs = std::filesystem;

// The stand-in runtime and its build without the options' delete tell the
// two loaded files apart.
bool has_options_delete(const DynamicLibrary& lib) {
  return lib.symbol("litert_lm_embedding_options_delete").has_value();
}

TEST(DynamicLibrary, LoadsByPathOnlyAndReportsTheLoadersText) {
  auto lib = DynamicLibrary::open(test::standin_runtime().string());
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_TRUE(has_options_delete(*lib));
  auto missing = lib->symbol("no_such_entry_point");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no_such_entry_point"), std::string::npos) << missing.error();

  EXPECT_FALSE(DynamicLibrary::open("liblitert-lm.so"));
  test::TempDir dir;
  auto absent = DynamicLibrary::open((dir / "absent.so").string());
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("absent.so"), std::string::npos) << absent.error();
}

TEST(DynamicLibrary, ADescriptorLoadsTheFileItWasOpenedOn) {
  test::TempDir dir;
  const fs::path lib = dir / "liblitert-lm.so";
  fs::copy_file(test::standin_runtime(), lib);
  const int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Another file put in its place after it was opened is not what runs.
  fs::copy_file(test::standin_runtime_lacking_symbol(), dir / "swap.so");
  fs::rename(dir / "swap.so", lib);
  auto first = DynamicLibrary::open_descriptor(fd);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(has_options_delete(*first));
  ::close(fd);

  // The same descriptor number on another file, with the first still loaded.
  const int again = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(again, fd);
  auto second = DynamicLibrary::open_descriptor(again);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(has_options_delete(*second));
  ::close(again);
}

}  // namespace
}  // namespace cvn::os
