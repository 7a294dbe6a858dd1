#pragma once
// Every time limit and interval of the cloud link, with the program's
// values; tests shorten them and give a clock of their own.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "rt/time.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::cloud {

struct CloudLinkSettings {
  // A token renewal, a link start and each link poll: the whole exchange.
  std::chrono::milliseconds exchange_limit{30'000};
  std::size_t body_limit = 1 << 20;
  std::chrono::milliseconds poll_interval{2'500};
  // The device socket: opening it, and silence before a ping.
  std::chrono::milliseconds socket_open_limit{30'000};
  std::chrono::milliseconds silence_limit{90'000};
  std::chrono::milliseconds heartbeat_interval{20'000};
  std::chrono::milliseconds backoff_start{1'000};
  std::chrono::milliseconds backoff_max{60'000};
  std::chrono::milliseconds jitter{500};  // a random 0 to jitter-1 ms on each restart
  std::chrono::milliseconds forced_renewal_spacing{60'000};
  // A token counts as fresh only while strictly more than this remains.
  std::chrono::milliseconds fresh_margin{60'000};
  // The cloud model list: the whole request, its body, how long a fetched
  // list is served from the cache (whole seconds).
  std::chrono::milliseconds model_list_limit{20'000};
  std::size_t model_list_body_limit = 4 << 20;
  std::chrono::seconds model_list_fresh{600};
  // How often the site model catalogue is checked for changes.
  std::chrono::milliseconds catalogue_interval{10'000};
  const rt::Clock* clock = nullptr;  // null: the real clocks

  const rt::Clock& wall() const { return clock ? *clock : rt::system_clock(); }
  std::chrono::steady_clock::time_point mono_now() const { return wall().mono_now(); }
  std::int64_t now_ms() const { return wall().wall_ms(); }
};

CloudLinkSettings cloud_link_settings(brain::Brain& brain);
void configure_cloud_link(brain::Brain& brain, CloudLinkSettings settings);

// a + b, held at the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace cvn::cloud
