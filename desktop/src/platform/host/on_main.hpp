#pragma once
// Host::on_main: a call from a runtime task to the main thread, awaited.
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/host/host.hpp"

namespace cvn::host {

namespace detail {
template <class R>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, std::string>> : std::true_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
}  // namespace detail

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> Host::on_main(F fn) {
  using R = std::invoke_result_t<F&>;
  using Held = std::conditional_t<std::is_void_v<R>, bool, R>;
  // Lives in this frame, which stays put until the handler below resumes it.
  std::optional<Held> answer;
  std::exception_ptr error;
  bool queued = true;
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        using H = decltype(handler);
        auto held = std::make_shared<H>(std::move(handler));
        auto resume = [held] {
          auto ex = boost::asio::get_associated_executor(*held);
          boost::asio::post(ex, [held] { std::move (*held)(); });
        };
        queued = post_to_main([&, resume] {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              answer.emplace(true);
            } else {
              answer.emplace(fn());
            }
          } catch (...) {
            error = std::current_exception();
          }
          resume();
        });
        if (!queued) resume();
      },
      boost::asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if (!queued) {
    constexpr std::string_view stopped = "The desktop shell has stopped.";
    if constexpr (detail::IsResult<R>::value)
      co_return R(std::unexpected<std::string>(std::string(stopped)));
    else
      throw std::runtime_error(std::string(stopped));
  }
  if constexpr (!std::is_void_v<R>) co_return std::move(*answer);
}

}  // namespace cvn::host
