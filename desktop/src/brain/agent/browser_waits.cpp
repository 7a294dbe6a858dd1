#include "brain/agent/browser_waits.hpp"

#include <cmath>
#include <random>


#include "brain/agent/run_registry.hpp"
#include "common/json_convert.hpp"
#include "rt/time.hpp"

namespace cvn::agent {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {


double random_fraction() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

bool pauses_after(std::string_view tool) {
  return tool == "click" || tool == "click_at" || tool == "fill" || tool == "select_option" || tool == "press_key" ||
         tool == "scroll";
}

std::optional<PauseRange> humanized_pause_range(const bj::value& settings) {
  const auto* o = settings.if_object();
  const auto* humanize = o ? o->if_contains("humanize") : nullptr;
  if (!humanize || !json_value_is_truthy(*humanize)) return std::nullopt;
  const auto* speed = o->if_contains("humanizeSpeed");
  const std::string_view s = speed && speed->is_string() ? std::string_view(speed->get_string()) : "";
  if (s == "instant") return std::nullopt;
  if (s == "slow") return PauseRange{600, 1200};
  return PauseRange{250, 650};
}

std::uint32_t pause_length_ms(const PauseRange& range, double r) {
  return static_cast<std::uint32_t>(std::lround(r * (range.longest_ms - range.shortest_ms) + range.shortest_ms));
}

asio::awaitable<void> humanized_pause(brain::Brain& brain, bj::value settings, BrowserWaitSettings waits) {
  const auto range = humanized_pause_range(settings);
  if (!range) co_return;
  const std::chrono::milliseconds length{pause_length_ms(*range, random_fraction())};
  const auto start = std::chrono::steady_clock::now();
  while (!current_run_stop_requested(brain)) {
    if (std::chrono::steady_clock::now() - start >= length) co_return;
    co_await rt::sleep(waits.pause_poll);
  }
}

asio::awaitable<std::optional<std::string>> await_browser_handback(brain::Brain& brain, BrowserWaitSettings waits) {
  const auto run = current_run_id();
  if (!run) co_return std::nullopt;
  if (run_taken_over(brain, *run) != true) co_return std::nullopt;
  for (;;) {
    if (current_run_stop_requested(brain)) co_return std::string(kStoppedWhileTakenOver);
    // A run that left the registry counts as handed back.
    if (run_taken_over(brain, *run) != true) co_return std::string(kHandedBack);
    co_await rt::sleep(waits.handback_poll);
  }
}

}  // namespace cvn::agent
