#pragma once
// One running copy per person: the first copy holds a lock and listens on a
// local socket; a later copy hands it its arguments and working folder and
// ends. Only connections from the same user are accepted.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"

namespace cvn::os {

struct Launch {
  std::vector<std::string> args;
  std::filesystem::path working_folder;
};

class SingleInstance {
 public:
  struct Claim {
    bool first = false;
    std::unique_ptr<SingleInstance> instance;  // held by the first copy
  };

  // `on_launch` runs on a listener thread of the first copy. The folder holds
  // the lock and the socket; by default $XDG_RUNTIME_DIR, else a private
  // folder under the temporary folder.
  static Result<Claim> claim(const std::string& app_id, const Launch& this_launch,
                             std::function<void(Launch)> on_launch,
                             std::optional<std::filesystem::path> folder = std::nullopt);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  void listen_loop();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::function<void(Launch)> on_launch_;
  std::thread thread_;
};

}  // namespace cvn::os
