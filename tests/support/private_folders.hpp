#pragma once
// Points the data, cache and configuration folders (XDG_*_HOME) into a
// folder of the test's for the fixture's life, and puts the old values back.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cvn::test {

class PrivateFolders {
 public:
  explicit PrivateFolders(const std::filesystem::path& base) {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      const char* was = std::getenv(name);
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      std::filesystem::create_directories(base / name);
      setenv(name, (base / name).c_str(), 1);
    }
  }
  ~PrivateFolders() {
    for (const auto& [name, was] : saved_)
      if (was)
        setenv(name.c_str(), was->c_str(), 1);
      else
        unsetenv(name.c_str());
  }
  PrivateFolders(const PrivateFolders&) = delete;
  PrivateFolders& operator=(const PrivateFolders&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace cvn::test
