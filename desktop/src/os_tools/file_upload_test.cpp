// Uploads read from a temporary folder: refusals by kind and size, and the
// payload of what is read.
#include "os_tools/file_upload.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/json/serialize.hpp>

#include "rt/runtime.hpp"
#include "support/run_sync.hpp"
#include "support/temp_dir.hpp"

namespace cvn::os_tools {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

class Upload : public ::testing::Test {
 protected:
  bj::value read(const std::string& path, std::uint64_t limit = kUploadLimitBytes) {
    return test::run_sync(rt_, read_file_for_upload(path, limit));
  }
  // A sparse file of that size: nothing written, nothing kept on disk.
  fs::path sized(const std::string& name, std::uint64_t size) {
    const fs::path p = dir_ / name;
    std::ofstream(p).close();
    fs::resize_file(p, size);
    return p;
  }
  rt::Runtime rt_{rt::RuntimeSettings{.io_threads = 1, .blocking_threads = 2}};
  test::TempDir dir_;
};

TEST_F(Upload, RefusalsAreJsonStrings) {
  fs::create_directory(dir_ / "folder");
  fs::create_directory_symlink(dir_ / "folder", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const std::string folder = (dir_ / "folder").string(), link = (dir_ / "link").string();
  const std::string fifo = (dir_ / "fifo").string(), missing = (dir_ / "missing.txt").string();
  const std::string big = sized("big.bin", 40ull << 20).string();
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "No path provided."},
      {folder, folder + " is a directory, not a file."},
      {link, link + " is a directory, not a file."},
      {fifo, "Could not read " + fifo + ": not a regular file"},
      {"/dev/zero", "Could not read /dev/zero: not a regular file"},
      {missing, "Could not read " + missing + ": No such file or directory"},
      {big, big + " is 40.0 MB, over the 32 MB upload limit."},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.path), bj::value(bj::string(c.message))) << c.path;
}

TEST_F(Upload, AFileUpToTheLimitIsReadWhole) {
  const fs::path exact = sized("exact.PNG", kUploadLimitBytes);
  const bj::value at_limit = read(exact.string());
  ASSERT_TRUE(at_limit.is_object()) << at_limit;
  EXPECT_EQ(bj::serialize(at_limit.at("size")), std::to_string(kUploadLimitBytes));
  EXPECT_EQ(at_limit.at("mediaType"), "image/png");
  EXPECT_EQ(at_limit.at("data").as_string().size(), (kUploadLimitBytes + 2) / 3 * 4);

  test::write_file(dir_ / "notes.md", "# hi\n");
  const bj::value small = read((dir_ / "notes.md").string());
  EXPECT_EQ(bj::serialize(small), R"({"data":"IyBoaQo=","mediaType":"text/markdown","name":"notes.md","size":5})");

  sized("empty", 0);
  EXPECT_EQ(bj::serialize(read((dir_ / "empty").string())),
            R"({"data":"","mediaType":"application/octet-stream","name":"empty","size":0})");
}

TEST_F(Upload, TheLimitItselfIsShownRounded) {
  const std::string p = sized("two.bin", 2 * 1048576 + 1).string();
  EXPECT_EQ(read(p, 2 * 1048576 - 1), bj::value(bj::string(p + " is 2.0 MB, over the 2 MB upload limit.")));
}

}  // namespace
}  // namespace cvn::os_tools
