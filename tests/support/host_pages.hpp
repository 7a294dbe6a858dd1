#pragma once
// Whether a web view's page has finished loading, asked of the page itself.
// Called from a thread other than the host's main thread.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "platform/host/host.hpp"

namespace cvn::test {

inline bool page_complete(host::Host& host, const std::string& label) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  auto sent = host.eval_with_result(label, "document.readyState", [answer](Result<boost::json::value> r) {
    answer->set_value(r && r->is_string() && r->get_string() == "complete");
  });
  if (!sent) return false;
  return future.wait_for(std::chrono::seconds(5)) == std::future_status::ready && future.get();
}

}  // namespace cvn::test
