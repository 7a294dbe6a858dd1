#include "brain/retrieval/model_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "common/files.hpp"
#include "cvn-retrieval/file_digest.hpp"
#include "net/http_client.hpp"
#include "rt/blocking.hpp"

// Asio frees its coroutine frames with the function that matches their
// aligned allocation; GCC 12 cannot see through that pairing once it inlines
// the frame allocator here and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cvn::retrieval {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::system_category().message(e); }

// The partial file, open for appending.
class PartialFile {
 public:
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  Status open(const fs::path& path, bool truncate) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_APPEND | (truncate ? O_TRUNC : 0), 0644);
    if (fd_ < 0) return fail(errno_text(errno));
    return ok();
  }
  Status append(std::string_view bytes) {
    if (const int err = common::write_all_fd(fd_, bytes); err != 0) return fail(errno_text(err));
    return ok();
  }
  // Forces the contents to disk.
  Status sync() {
    if (::fsync(fd_) != 0) return fail(errno_text(errno));
    return ok();
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class Installer {
 public:
  Installer(ModelInstallLinks links, ModelInstallSettings settings, rt::CancelToken cancel)
      : links_(std::move(links)), settings_(std::move(settings)), cancel_(std::move(cancel)) {
    model_ = links_.models_folder / std::string(kLocalModelFile);
    partial_ = model_;
    partial_ += ".partial";
    previous_ = model_;
    previous_ += ".previous";
  }

  asio::awaitable<Status> run() {
    const fs::path folder = links_.models_folder;
    auto make_folder = [folder]() -> Status {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) return fail(ec.message());
      return ok();
    };
    auto made = co_await rt::run_blocking(std::move(make_folder));
    if (!made) co_return made;

    std::optional<std::uint64_t> offset;
    const fs::path partial = partial_;
    auto size_of_partial = [partial]() -> std::optional<std::uint64_t> {
      std::error_code ec;
      const auto n = fs::file_size(partial, ec);
      return ec ? std::nullopt : std::optional<std::uint64_t>(n);
    };
    const auto size = co_await rt::run_blocking(std::move(size_of_partial));
    if (size && *size < kLocalModelSize) {
      offset = *size;
    } else if (size && *size > kLocalModelSize) {
      if (auto st = co_await remove(partial_); !st) co_return st;
    } else if (size) {
      // A complete download from before: activate it when it verifies and
      // nothing is installed, else start over.
      const std::string pin = links_.model_sha256;
      const fs::path model = model_;
      auto check_complete = [partial, pin, model] {
        std::error_code ec;
        return std::pair(verify_file_digest(partial, pin).has_value(), fs::exists(model, ec));
      };
      const auto checked = co_await rt::run_blocking(std::move(check_complete));
      if (checked.first && !checked.second) {
        if (cancel_.is_cancelled()) co_return fail(std::string(kCancelledBeforeActivatingEarlier));
        if (auto st = co_await rename(partial_, model_); !st) co_return st;
        record("installed", kLocalModelSize);
        co_return ok();
      }
      if (auto st = co_await remove(partial_); !st) co_return st;
    }

    if (auto st = co_await download(offset); !st) co_return st;

    record("verifying", kLocalModelSize);
    const std::string pin = links_.model_sha256;
    auto verify = [partial, pin] { return verify_file_digest(partial, pin); };
    auto verified = co_await rt::run_blocking(std::move(verify));
    if (!verified) co_return verified;
    if (cancel_.is_cancelled()) co_return fail(std::string(kCancelledBeforeActivation));

    if (!links_.stop_worker) co_return fail(std::string(kRuntimeUnavailable));
    if (auto st = co_await links_.stop_worker(); !st) co_return st;

    const fs::path model = model_, previous = previous_;
    auto keep_previous = [model, previous]() -> Status {
      std::error_code ec;
      if (!fs::exists(model, ec)) return ok();
      fs::remove(previous, ec);
      if (ec) return fail(ec.message());
      fs::copy_file(model, previous, ec);
      if (ec) return fail(ec.message());
      return ok();
    };
    auto kept = co_await rt::run_blocking(std::move(keep_previous));
    if (!kept) co_return kept;
    if (auto st = co_await rename(partial_, model_); !st) co_return st;
    record("installed", kLocalModelSize);
    co_return ok();
  }

 private:
  asio::awaitable<Status> download(std::optional<std::uint64_t> offset) {
    if (settings_.download_host.empty()) co_return fail(std::string(kNoDownloadHost));
    auto ex = co_await asio::this_coro::executor;
    net::ClientSettings client_settings;
    client_settings.connect_timeout = settings_.connect_timeout;
    net::HttpClient client(ex, client_settings);
    net::Request request("GET", settings_.download_host + std::string(kModelDownloadPath) + settings_.revision + "/" +
                                    std::string(kLocalModelFile));
    if (offset) request.headers.add("Range", "bytes=" + std::to_string(*offset) + "-");
    auto options = net::RequestOptions().with_cancel(cancel_).with_redirects();
    auto reply = co_await client.send(std::move(request), std::move(options));
    if (cancel_.is_cancelled()) co_return fail(std::string(kCancelledWaiting));
    if (!reply) co_return fail(std::move(reply).error());
    const int status = reply->status();
    if (status < 200 || status > 299)
      co_return fail("Model download failed (HTTP " + std::to_string(status) + "). Retry installation.");
    if (status != 206) offset.reset();

    PartialFile file;
    if (auto st = file.open(partial_, !offset); !st) co_return st;
    std::uint64_t count = offset.value_or(0);
    record("downloading", count);
    auto last = now();
    for (;;) {
      auto chunk = co_await reply->next_chunk();
      if (cancel_.is_cancelled()) {
        // What arrived stays for a later resume.
        (void)file.sync();
        co_return fail(std::string(kCancelledStreaming));
      }
      if (!chunk) co_return fail(std::move(chunk).error());
      if (!*chunk) break;
      const std::string& bytes = **chunk;
      if (count + bytes.size() > kLocalModelSize) co_return fail(std::string(kExceededSize));
      if (auto st = file.append(bytes); !st) co_return st;
      count += bytes.size();
      if (now() - last > settings_.progress_interval) {
        last = now();
        record("downloading", count);
      }
    }
    auto flush = [&file] { return file.sync(); };
    auto synced = co_await rt::run_blocking(std::move(flush));
    if (!synced) co_return synced;
    if (count != kLocalModelSize) co_return fail(std::string(kIncomplete));
    co_return ok();
  }

  asio::awaitable<Status> remove(const fs::path& p) {
    auto remove_file = [p]() -> Status {
      std::error_code ec;
      fs::remove(p, ec);
      if (ec) return fail(ec.message());
      return ok();
    };
    co_return co_await rt::run_blocking(std::move(remove_file));
  }

  asio::awaitable<Status> rename(const fs::path& from, const fs::path& to) {
    auto rename_file = [from, to]() -> Status {
      std::error_code ec;
      fs::rename(from, to, ec);
      if (ec) return fail(ec.message());
      return ok();
    };
    co_return co_await rt::run_blocking(std::move(rename_file));
  }

  std::chrono::steady_clock::time_point now() const {
    return (settings_.clock ? *settings_.clock : rt::system_clock()).mono_now();
  }

  void record(std::string_view state, std::uint64_t done, std::string_view error = {}) const {
    if (links_.record_progress) links_.record_progress(state, done, kLocalModelSize, error);
  }

 public:
  void finish(const Status& outcome) const {
    if (links_.clear_install_slot) links_.clear_install_slot();
    if (!outcome) record("error", 0, outcome.error());
  }

 private:
  ModelInstallLinks links_;
  ModelInstallSettings settings_;
  rt::CancelToken cancel_;
  fs::path model_, partial_, previous_;
};

}  // namespace

asio::awaitable<void> install_embedding_model(ModelInstallLinks links, ModelInstallSettings settings,
                                              rt::CancelToken cancel) {
  Installer installer(std::move(links), std::move(settings), std::move(cancel));
  Status outcome = fail("The model installation ended unexpectedly.");
  try {
    outcome = co_await installer.run();
  } catch (const std::exception& e) {
    outcome = fail(e.what());
  }
  installer.finish(outcome);
}

}  // namespace cvn::retrieval
