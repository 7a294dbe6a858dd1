#pragma once
// Bringing the on-device model onto the machine: download into a partial
// file (resumed with a range request), check its pinned size and digest, stop
// the embedding worker, keep one copy of the model it replaces, and move the
// new file into place. Every outcome is a progress record; the install slot
// is emptied at the end whatever happened.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "brain/retrieval/local_embedding.hpp"
#include "common/result.hpp"
#include "rt/cancel.hpp"
#include "rt/time.hpp"

namespace cvn::retrieval {

inline constexpr std::string_view kModelDownloadPath = "/litert-community/embeddinggemma-2-text-270m-litert-lm/resolve/";
inline constexpr std::string_view kNoDownloadHost = "No model download host is configured in this build.";
inline constexpr std::string_view kCancelledWaiting = "Installation cancelled. The partial download can be resumed.";
inline constexpr std::string_view kCancelledStreaming =
    "Installation cancelled. Resume or retry to continue the partial download.";
inline constexpr std::string_view kExceededSize = "Model download exceeded its pinned size.";
inline constexpr std::string_view kIncomplete = "Download was incomplete. Retry to resume it.";
inline constexpr std::string_view kCancelledBeforeActivation =
    "Installation cancelled before activation; retry to verify and install the completed download.";
inline constexpr std::string_view kCancelledBeforeActivatingEarlier =
    "Installation cancelled before activation. Retry to install the verified download.";

struct ModelInstallSettings {
  // Scheme and host of the model repository; none is built in.
  std::string download_host;
  std::string revision{brain::kLocalEmbeddingRevision};
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds progress_interval{200};
  const rt::Clock* clock = nullptr;  // null: the real clocks
};

struct ModelInstallLinks {
  std::filesystem::path models_folder;
  std::string model_sha256{embedding_pins().model_sha256};
  // record_retrieval_progress: "downloading", "verifying", "installed", "error".
  ProgressRecorder record_progress;
  // stop_local_embedding of the on-device queue.
  std::function<boost::asio::awaitable<Status>()> stop_worker;
  // Empties the service's install slot; called once, at the very end.
  std::function<void()> clear_install_slot;
};

boost::asio::awaitable<void> install_embedding_model(ModelInstallLinks links, ModelInstallSettings settings,
                                                     rt::CancelToken cancel);

}  // namespace cvn::retrieval
