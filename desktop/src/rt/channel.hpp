#pragma once
// Channels between tasks: a broadcast with a fixed capacity that drops the
// oldest entries for a slow receiver (and tells it how many it missed), an
// unbounded queue, a oneshot reply slot and a notify. All waits can be raced
// (with_timeout, with_cancel): a cancelled wait takes nothing. A value taken
// in the very instant its wait loses a race is dropped with the loser.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "rt/detail/wait.hpp"

namespace cvn::rt {

// ---------------------------------------------------------------- broadcast

// One result of BroadcastReceiver::recv: a value, or a note that the receiver
// fell behind and `missed` values were dropped (the next recv gives the
// oldest value still kept), or the end of the broadcast.
template <class T>
struct Received {
  std::optional<T> value;
  std::uint64_t missed = 0;
  bool closed = false;
};

namespace detail {
template <class T>
struct BroadcastState : Waitable {
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::size_t capacity;
  std::deque<T> kept;
  std::uint64_t first_seq = 0;  // sequence number of kept.front()
  std::uint64_t next_seq = 0;   // sequence number of the next value sent
  std::size_t receivers = 0;
  std::size_t senders = 0;
  bool closed = false;
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

// The sending side; copies share one broadcast, which closes when the last
// copy is gone or close() is called.
template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : st_(std::make_shared<detail::BroadcastState<T>>(capacity)) {
    st_->senders = 1;
  }
  Broadcast(const Broadcast& o) : st_(o.st_) { add_sender(); }
  Broadcast& operator=(const Broadcast& o) {
    if (this != &o) {
      drop_sender();
      st_ = o.st_;
      add_sender();
    }
    return *this;
  }
  Broadcast(Broadcast&& o) noexcept : st_(std::move(o.st_)) {}
  Broadcast& operator=(Broadcast&& o) noexcept {
    if (this != &o) {
      drop_sender();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Broadcast() { drop_sender(); }

  // Never blocks. Returns how many receivers the value is for; with none (or
  // after close) the value is dropped and 0 returned.
  std::size_t send(T value) {
    std::size_t n;
    {
      std::lock_guard lk(st_->mu);
      n = st_->receivers;
      if (st_->closed || n == 0) return 0;
      st_->kept.push_back(std::move(value));
      ++st_->next_seq;
      if (st_->kept.size() > st_->capacity) {
        st_->kept.pop_front();
        ++st_->first_seq;
      }
    }
    st_->wake_all();
    return n;
  }

  // A receiver that sees the values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(st_); }

  std::size_t receiver_count() const {
    std::lock_guard lk(st_->mu);
    return st_->receivers;
  }

  void close() {
    if (!st_) return;
    {
      std::lock_guard lk(st_->mu);
      st_->closed = true;
    }
    st_->wake_all();
  }

 private:
  void add_sender() {
    std::lock_guard lk(st_->mu);
    ++st_->senders;
  }
  void drop_sender() {
    if (!st_) return;
    bool last;
    {
      std::lock_guard lk(st_->mu);
      last = --st_->senders == 0;
    }
    if (last) close();
  }

  std::shared_ptr<detail::BroadcastState<T>> st_;
};

// One receiver's place in a broadcast. Used by one task at a time; a copy is
// an independent receiver at the same place.
template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(const BroadcastReceiver& o) : st_(o.st_) {
    std::lock_guard lk(st_->mu);
    ++st_->receivers;
    cursor_ = std::max(o.cursor_, st_->first_seq);
  }
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : st_(std::move(o.st_)), cursor_(o.cursor_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  ~BroadcastReceiver() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    --st_->receivers;
  }

  // Waits for the next result.
  boost::asio::awaitable<Received<T>> recv() {
    std::optional<Received<T>> out;
    co_await detail::wait_until(st_, [&] { return (out = take()).has_value(); });
    co_return std::move(*out);
  }

  // The next result if one is ready now.
  std::optional<Received<T>> try_recv() {
    std::lock_guard lk(st_->mu);
    return take();
  }

 private:
  friend class Broadcast<T>;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> st) : st_(std::move(st)) {
    std::lock_guard lk(st_->mu);
    ++st_->receivers;
    cursor_ = st_->next_seq;
  }

  // Under the lock.
  std::optional<Received<T>> take() {
    auto& s = *st_;
    if (cursor_ < s.first_seq) {
      Received<T> r;
      r.missed = s.first_seq - cursor_;
      cursor_ = s.first_seq;
      return r;
    }
    if (cursor_ < s.next_seq) {
      Received<T> r;
      r.value = s.kept[cursor_ - s.first_seq];
      ++cursor_;
      return r;
    }
    if (s.closed) {
      Received<T> r;
      r.closed = true;
      return r;
    }
    return std::nullopt;
  }

  std::shared_ptr<detail::BroadcastState<T>> st_;
  std::uint64_t cursor_ = 0;
};

// -------------------------------------------------------------------- queue

namespace detail {
template <class T>
struct QueueState : Waitable {
  std::deque<T> items;
  std::size_t senders = 0;
  bool closed = false;

  void close() {
    {
      std::lock_guard lk(mu);
      closed = true;
    }
    wake_all();
  }
};
}  // namespace detail

template <class T>
class QueueReceiver;

// Sending side of an unbounded queue; copies share it. The queue closes when
// the last sender is gone or either side calls close(); receivers still get
// what was pushed before.
template <class T>
class QueueSender {
 public:
  QueueSender(const QueueSender& o) : st_(o.st_) { add(); }
  QueueSender& operator=(const QueueSender& o) {
    if (this != &o) {
      drop();
      st_ = o.st_;
      add();
    }
    return *this;
  }
  QueueSender(QueueSender&& o) noexcept : st_(std::move(o.st_)) {}
  QueueSender& operator=(QueueSender&& o) noexcept {
    if (this != &o) {
      drop();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~QueueSender() { drop(); }

  // False (and the value dropped) once the queue is closed.
  bool push(T value) {
    {
      std::lock_guard lk(st_->mu);
      if (st_->closed) return false;
      st_->items.push_back(std::move(value));
    }
    st_->wake_all();
    return true;
  }

  void close() { st_->close(); }
  bool is_closed() const {
    std::lock_guard lk(st_->mu);
    return st_->closed;
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> st) : st_(std::move(st)) { add(); }
  void add() {
    std::lock_guard lk(st_->mu);
    ++st_->senders;
  }
  void drop() {
    if (!st_) return;
    bool last;
    {
      std::lock_guard lk(st_->mu);
      last = --st_->senders == 0;
    }
    if (last) st_->close();
  }

  std::shared_ptr<detail::QueueState<T>> st_;
};

// Receiving side; copies share the queue and each value goes to one of them.
template <class T>
class QueueReceiver {
 public:
  // The next value in push order; nullopt once the queue is closed and empty.
  boost::asio::awaitable<std::optional<T>> pop() {
    auto st = st_;
    std::optional<T> out;
    co_await detail::wait_until(st, [&] { return take(*st, out); });
    co_return out;
  }

  // The next value if there is one now (nullopt also when empty).
  std::optional<T> try_pop() {
    std::lock_guard lk(st_->mu);
    if (st_->items.empty()) return std::nullopt;
    T v = std::move(st_->items.front());
    st_->items.pop_front();
    return v;
  }

  std::size_t size() const {
    std::lock_guard lk(st_->mu);
    return st_->items.size();
  }

  void close() { st_->close(); }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> st) : st_(std::move(st)) {}

  // Under the lock: true with a value in `out`, or at the end (`out` empty).
  static bool take(detail::QueueState<T>& s, std::optional<T>& out) {
    if (!s.items.empty()) {
      out.emplace(std::move(s.items.front()));
      s.items.pop_front();
      return true;
    }
    return s.closed;
  }

  std::shared_ptr<detail::QueueState<T>> st_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto st = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(st), QueueReceiver<T>(st)};
}

// ------------------------------------------------------------------ oneshot

namespace detail {
template <class T>
struct OneshotState : Waitable {
  std::optional<T> value;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneshotReceiver;

// Sends one value. Dropping it unsent ends the receiver's wait with nothing.
template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&& o) noexcept : st_(std::move(o.st_)) {}
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // False when already sent or the receiver is gone.
  bool send(T value) {
    if (!st_) return false;
    {
      std::lock_guard lk(st_->mu);
      if (st_->sent || st_->receiver_gone) return false;
      st_->value = std::move(value);
      st_->sent = true;
    }
    st_->wake_all();
    return true;
  }

  // True once the receiver is gone: the reply is no longer wanted.
  bool is_closed() const {
    if (!st_) return true;
    std::lock_guard lk(st_->mu);
    return st_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  void release() {
    if (!st_) return;
    {
      std::lock_guard lk(st_->mu);
      st_->sender_gone = true;
    }
    st_->wake_all();
    st_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&& o) noexcept : st_(std::move(o.st_)) {}
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // The value, or nullopt when the sender was dropped without sending (or
  // the value was already taken).
  boost::asio::awaitable<std::optional<T>> recv() {
    auto st = st_;
    std::optional<T> out;
    co_await detail::wait_until(st, [&] {
      if (st->value) {
        out = std::exchange(st->value, std::nullopt);
        return true;
      }
      return st->sent || st->sender_gone;
    });
    co_return out;
  }

  std::optional<T> try_recv() {
    std::lock_guard lk(st_->mu);
    return std::exchange(st_->value, std::nullopt);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  void release() {
    if (!st_) return;
    std::lock_guard lk(st_->mu);
    st_->receiver_gone = true;
  }

  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto st = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
}

// ------------------------------------------------------------------- notify

namespace detail {
struct NotifyState : Waitable {
  bool permit = false;          // left by notify_one when nobody waited
  std::uint64_t generation = 0;  // advanced by notify_all
};
}  // namespace detail

// Wakes waiting tasks. notify_one wakes one waiter, or leaves a single permit
// for the next one when nobody waits; notify_all wakes everyone waiting now
// and leaves nothing behind. Copies share one notify.
class Notify {
 public:
  Notify();
  void notify_one();
  void notify_all();
  boost::asio::awaitable<void> notified();

 private:
  std::shared_ptr<detail::NotifyState> st_;
};

}  // namespace cvn::rt
