#pragma once
// The default of a hook slot that no module of this build fills. Called, it
// answers as the caller expects of a missing neighbour and says once in the
// log "<what> is not available in this build.", so a step that does nothing
// is never silent; a test can tell it from a filled slot and list the slots
// still empty.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"

namespace cvn::common {

// "<what> is not available in this build."
std::string not_built_sentence(std::string_view what);
// Logs the sentence the first time it is asked for this `what`.
void note_not_built(std::string_view what);

namespace detail {

template <class R>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<boost::asio::awaitable<T, E>> : std::true_type {
  using value_type = T;
};

template <class R>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<std::expected<T, std::string>> : std::true_type {};
template <class T>
struct IsExpected<Result<T>> : std::true_type {};

// What a missing neighbour gives back: nothing, the empty value, a failure
// carrying the sentence, or an awaitable of one of these.
template <class R>
R neutral_answer(std::string_view what) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (IsExpected<R>::value) {
    return std::unexpected<std::string>(not_built_sentence(what));
  } else {
    return R{};
  }
}

template <class T>
boost::asio::awaitable<T> neutral_awaitable(std::string what) {
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return neutral_answer<T>(what);
  }
}

}  // namespace detail

template <class Sig>
struct NotBuilt;

template <class R, class... A>
struct NotBuilt<R(A...)> {
  std::string_view slot;
  std::string_view what;
  // The caller's own answer for the missing neighbour (a notice, a
  // sentence); empty: the neutral answer and one line in the log.
  std::function<R(A...)> answer;

  R operator()(A... args) const {
    if (answer) return answer(std::forward<A>(args)...);
    note_not_built(what);
    if constexpr (detail::IsAwaitable<R>::value)
      return detail::neutral_awaitable<typename detail::IsAwaitable<R>::value_type>(std::string(what));
    else
      return detail::neutral_answer<R>(what);
  }
};

// Converts to the slot's std::function type where the slot is declared:
//   std::function<void(Brain&)> stop_x = not_built("stop_x", "Stopping X");
template <class F>
struct NotBuiltTag {
  std::string_view slot;
  std::string_view what;
  F answer;

  template <class R, class... A>
  operator std::function<R(A...)>() const {
    if constexpr (std::is_same_v<F, std::nullptr_t>)
      return NotBuilt<R(A...)>{slot, what, {}};
    else
      return NotBuilt<R(A...)>{slot, what, answer};
  }
};

// `slot` names the member; `what` is the missing neighbour, as a sentence's subject.
inline NotBuiltTag<std::nullptr_t> not_built(std::string_view slot, std::string_view what) {
  return {slot, what, nullptr};
}
template <class F>
NotBuiltTag<F> not_built(std::string_view slot, std::string_view what, F answer) {
  return {slot, what, std::move(answer)};
}

// The slot's name while it still holds its not-built default; none once filled.
template <class R, class... A>
const std::string_view* not_built_slot(const std::function<R(A...)>& f) {
  const auto* d = f.template target<NotBuilt<R(A...)>>();
  return d ? &d->slot : nullptr;
}

}  // namespace cvn::common
