#pragma once
// The answer a "webhook.respond" node gives the HTTP request that started
// its run, and the run's one-shot slot that carries it to the waiting side.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rt/channel.hpp"

namespace cvn::workflow {

struct WebhookResponse {
  std::uint16_t status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Holds the run's responder until one node takes it; it can be taken once.
// Dropping the slot (or release()) without an answer ends the waiting side's
// recv() with nothing, so the request is never left hanging on a run that
// will not answer.
class ResponderSlot {
 public:
  explicit ResponderSlot(rt::OneshotSender<WebhookResponse> sender) : sender_(std::move(sender)) {}

  std::optional<rt::OneshotSender<WebhookResponse>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sender_, std::nullopt);
  }
  void release() { (void)take(); }

 private:
  std::mutex mutex_;
  std::optional<rt::OneshotSender<WebhookResponse>> sender_;
};

struct WebhookResponderPair {
  std::shared_ptr<ResponderSlot> slot;
  rt::OneshotReceiver<WebhookResponse> waiting;
};

inline WebhookResponderPair make_webhook_responder() {
  auto [sender, receiver] = rt::make_oneshot<WebhookResponse>();
  return {std::make_shared<ResponderSlot>(std::move(sender)), std::move(receiver)};
}

}  // namespace cvn::workflow
