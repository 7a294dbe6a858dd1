#pragma once
// Files that tab pages download go into the person's Downloads folder without
// asking, under a name that overwrites nothing, and the shell page hears of
// each start and end (`download-event`, straight to "main", no `seq`).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/host/host.hpp"

namespace cvn::shell {

// Without controls and " * / : < > ? \ |, trimmed, no trailing dots or blanks.
std::string sanitize_download_name(std::string_view text);

class Downloads {
 public:
  using Emit = std::function<void(boost::json::value)>;
  Downloads(std::filesystem::path folder, Emit emit_to_main)
      : folder_(std::move(folder)), emit_(std::move(emit_to_main)) {}

  // A download was asked for: sets the destination; always allows.
  bool started(const std::string& url, std::filesystem::path& destination);
  void finished(const std::string& url, const std::optional<std::filesystem::path>& path, bool succeeded);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Entry {
    std::string id;
    std::string url;
    std::string name;
  };
  std::string next_id() { return "d" + std::to_string(counter_.fetch_add(1)); }

  std::filesystem::path folder_;
  Emit emit_;
  std::atomic<std::uint64_t> counter_{1};
  std::mutex mutex_;
  std::vector<Entry> in_progress_;
};

// The person's Downloads folder, else the current directory; events to "main".
std::shared_ptr<Downloads> make_tab_downloads(host::Host& host);
// The download hook of a tab web view.
host::DownloadHooks tab_download_hooks(std::shared_ptr<Downloads> downloads);

}  // namespace cvn::shell
