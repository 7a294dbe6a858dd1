#include "brain/brain.hpp"

#include <exception>
#include <utility>

#include "brain/hooks.hpp"
#include "common/ids.hpp"
#include "common/log.hpp"
#include "net/http_client.hpp"
#include "platform/host/app_states.hpp"
#include "rt/runtime.hpp"

namespace cvn::brain {

namespace {

std::unique_ptr<net::HttpClient> build_http_client(rt::Runtime& runtime, std::chrono::milliseconds connect_timeout) {
  try {
    net::ClientSettings settings;
    settings.connect_timeout = connect_timeout;
    return std::make_unique<net::HttpClient>(runtime.executor(), std::move(settings));
  } catch (const std::exception& e) {
    log::write("brain", "the HTTP client could not be built ({}); using its default settings", e.what());
  }
  return std::make_unique<net::HttpClient>(runtime.executor());
}

}  // namespace

Brain::Brain(BrainContext context, std::shared_ptr<const BrainHooks> hooks)
    : context_(std::move(context)),
      hooks_(hooks ? std::move(hooks) : std::make_shared<const BrainHooks>()),
      http_(build_http_client(*context_.runtime, context_.timings.http_connect_timeout)),
      launch_id_("boot_" + common::new_uuid_v4()) {}

Brain::~Brain() = default;

std::string Brain::remote_approval_scope() const {
  std::lock_guard lock(scope_mutex_);
  return remote_approval_scope_;
}

void Brain::set_remote_approval_scope(std::string scope) {
  std::lock_guard lock(scope_mutex_);
  remote_approval_scope_ = std::move(scope);
}

void Brain::mark_started() {
  if (!started_.exchange(true)) started_latch_.cancel();
}

boost::asio::awaitable<void> Brain::wait_until_started() const { co_await started_latch_.wait(); }

Result<std::shared_ptr<Brain>> require_brain(const host::AppStates& states) {
  if (auto brain = states.get<Brain>()) return brain;
  return fail(std::string(kBrainNotReady));
}

}  // namespace cvn::brain
