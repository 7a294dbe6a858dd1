#include "platform/host/host.hpp"

#include <atomic>

namespace cvn::host {

struct SchemeResponder::Slot {
  Sink sink;
  std::atomic<bool> done{false};
  ~Slot() {
    if (!done.exchange(true) && sink) {
      sink(SchemeResponse{500,
                          {{"content-type", "text/plain; charset=utf-8"},
                           {"cache-control", "no-store"},
                           {"x-content-type-options", "nosniff"}},
                          "The request was not answered."});
    }
  }
};

SchemeResponder::SchemeResponder(Sink sink) : slot_(std::make_shared<Slot>()) {
  slot_->sink = std::move(sink);
}

bool SchemeResponder::respond(SchemeResponse response) const {
  if (slot_->done.exchange(true)) return false;
  if (slot_->sink) slot_->sink(std::move(response));
  return true;
}

bool SchemeResponder::answered() const { return slot_->done.load(); }

struct InvokeResponder::Slot {
  Sink sink;
  std::atomic<bool> done{false};
  ~Slot() {
    if (!done.exchange(true) && sink) sink(fail("The command gave no answer."));
  }
};

InvokeResponder::InvokeResponder(Sink sink) : slot_(std::make_shared<Slot>()) {
  slot_->sink = std::move(sink);
}

bool InvokeResponder::resolve(boost::json::value value) const {
  if (slot_->done.exchange(true)) return false;
  if (slot_->sink) slot_->sink(std::move(value));
  return true;
}

bool InvokeResponder::reject(std::string sentence) const {
  if (slot_->done.exchange(true)) return false;
  if (slot_->sink) slot_->sink(fail(std::move(sentence)));
  return true;
}

bool InvokeResponder::answered() const { return slot_->done.load(); }

std::unexpected<std::string> no_such(std::string_view what, const std::string& label) {
  return fail("There is no " + std::string(what) + " \"" + label + "\".");
}

}  // namespace cvn::host
