#pragma once
// A task parked on one of our own wait sets (channels, tokens, a transfer's
// changes) until something wakes it. Such waits sit out of the io_context's
// sight, so each is also listed with the context its task runs on: when the
// context shuts down with a wait still parked, the shutdown destroys the task
// behind it, as it does for the context's own pending operations. Otherwise a
// task that holds the object it waits on (a connection and its inbox) would
// never be destroyed.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>

namespace cvn::rt {

class Parked;

// The parked waits of one execution context.
struct ParkedList {
  std::mutex mu;
  bool shut = false;
  Parked* first = nullptr;  // an intrusive list: parking allocates nothing more

  void add(Parked* p);
  void remove(Parked* p);
};

// A parked wait as the context's shutdown sees it.
class Parked {
 public:
  virtual ~Parked() = default;
  // Resumes the waiting task with `ec`. `direct`: the caller holds no lock
  // and the task may run right here when this thread runs its executor;
  // otherwise the task is queued to its executor. Only the first of a wake
  // and the context's shutdown has any effect.
  virtual void wake(boost::system::error_code ec, bool direct) = 0;

  // Under the list's lock: hands out what keeps the task alive, to be
  // destroyed once the lock is let go.
  virtual std::shared_ptr<void> abandon_locked() = 0;

 private:
  friend struct ParkedList;
  Parked* prev_ = nullptr;
  Parked* next_ = nullptr;
  bool listed_ = false;
};

inline void ParkedList::add(Parked* p) {
  p->next_ = first;
  if (first) first->prev_ = p;
  first = p;
  p->listed_ = true;
}

inline void ParkedList::remove(Parked* p) {
  if (!p->listed_) return;
  if (p->prev_) p->prev_->next_ = p->next_;
  if (p->next_) p->next_->prev_ = p->prev_;
  if (first == p) first = p->next_;
  p->prev_ = p->next_ = nullptr;
  p->listed_ = false;
}

class ParkedService : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit ParkedService(boost::asio::execution_context& ctx) : service(ctx) {}
  const std::shared_ptr<ParkedList>& list() const { return list_; }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<void>> dropped;
    {
      std::lock_guard lk(list_->mu);
      list_->shut = true;
      while (Parked* p = list_->first) {
        dropped.push_back(p->abandon_locked());
        list_->remove(p);
      }
    }
    // Destroying the tasks may park or wake others: never under the lock.
    dropped.clear();
  }

  const std::shared_ptr<ParkedList> list_ = std::make_shared<ParkedList>();
};

template <class Handler>
class ParkedOp final : public Parked {
  using Work = decltype(boost::asio::prefer(boost::asio::get_associated_executor(std::declval<Handler&>()),
                                            boost::asio::execution::outstanding_work.tracked));
  struct Held {
    Handler handler;
    Work work;
  };

 public:
  explicit ParkedOp(Handler h) {
    auto ex = boost::asio::get_associated_executor(h);
    list_ = boost::asio::use_service<ParkedService>(boost::asio::query(ex, boost::asio::execution::context)).list();
    held_.emplace(Held{std::move(h), boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked)});
    std::lock_guard lk(list_->mu);
    // After the shutdown the wait simply goes when its owner drops it.
    if (!list_->shut) list_->add(this);
  }

  ~ParkedOp() override {
    std::lock_guard lk(list_->mu);
    list_->remove(this);
  }

  void wake(boost::system::error_code ec, bool direct) override {
    std::optional<Held> held;
    {
      std::lock_guard lk(list_->mu);
      if (held_) {
        held.emplace(std::move(*held_));
        held_.reset();
      }
      list_->remove(this);
    }
    if (!held) return;
    auto fn = [h = std::move(held->handler), ec]() mutable { std::move(h)(ec); };
    if (direct) {
      boost::asio::dispatch(held->work, std::move(fn));
    } else {
      boost::asio::post(held->work, std::move(fn));
    }
  }

  std::shared_ptr<void> abandon_locked() override {
    if (!held_) return nullptr;
    auto out = std::make_shared<Held>(std::move(*held_));
    held_.reset();
    return out;
  }

 private:
  std::shared_ptr<ParkedList> list_;
  std::optional<Held> held_;  // under the list's lock
};

}  // namespace cvn::rt
