#pragma once
// The outcome of an operation the person can stop: a value, a failure with a
// sentence for the person, or cancelled (stopped on purpose; nothing to say).
// Cancelled is a state of its own, never an empty sentence.
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace cvn {

enum class OutcomeState { value, failed, cancelled };

struct Cancelled {};

// A failure or a cancellation, carried from one kind of outcome to another.
class Ended {
 public:
  static Ended failed(std::string sentence) { return Ended(std::move(sentence)); }
  static Ended cancelled() { return Ended(); }
  bool is_cancelled() const { return cancelled_; }
  const std::string& failure() const { return failure_; }

 private:
  Ended() = default;
  explicit Ended(std::string sentence) : cancelled_(false), failure_(std::move(sentence)) {}
  bool cancelled_ = true;
  std::string failure_;
};

template <class T>
class [[nodiscard]] Outcome {
 public:
  // Cancelled, as nothing has happened yet.
  Outcome() : state_(std::in_place_index<2>) {}
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // From cvn::fail(sentence).
  Outcome(std::unexpected<std::string> failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}
  Outcome(Cancelled) : state_(std::in_place_index<2>) {}
  Outcome(Ended ended) : state_(from_ended(std::move(ended))) {}

  OutcomeState state() const { return static_cast<OutcomeState>(state_.index()); }
  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  bool is_failed() const { return state_.index() == 1; }
  bool is_cancelled() const { return state_.index() == 2; }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The sentence of a failure; empty in the other states.
  const std::string& failure() const {
    static const std::string none;
    return is_failed() ? std::get<1>(state_) : none;
  }
  // The failure or cancellation, to hand on as another kind of outcome.
  Ended end() const { return is_failed() ? Ended::failed(failure()) : Ended::cancelled(); }

 private:
  using State = std::variant<T, std::string, Cancelled>;
  static State from_ended(Ended ended) {
    if (ended.is_cancelled()) return State(std::in_place_index<2>);
    return State(std::in_place_index<1>, ended.failure());
  }
  State state_;
};

}  // namespace cvn
