#include "brain/cloud/link_settings.hpp"

#include <limits>
#include <mutex>

#include "brain/brain.hpp"

namespace cvn::cloud {

namespace {
struct CloudLinkConfig {
  std::mutex mutex;
  CloudLinkSettings settings;
};
}  // namespace

CloudLinkSettings cloud_link_settings(brain::Brain& brain) {
  auto& config = brain.state<CloudLinkConfig>();
  std::lock_guard lock(config.mutex);
  return config.settings;
}

void configure_cloud_link(brain::Brain& brain, CloudLinkSettings settings) {
  auto& config = brain.state<CloudLinkConfig>();
  std::lock_guard lock(config.mutex);
  config.settings = settings;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace cvn::cloud
