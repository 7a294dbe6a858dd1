#pragma once
// Task-local values (the current run, the acting agent, ...) travel in a
// TaskScope carried by the task's executor. Every resumption of a coroutine
// goes through its executor, so the scope is in place after timers, I/O and
// thread hops, and tasks spawned on the same executor inherit it.
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cvn::rt {

namespace detail {
template <class Key>
inline constexpr char scope_key_tag = 0;
}

// An immutable set of task-local values. A value is named by a key type that
// declares `using value_type = ...;`, e.g.
//   struct CurrentRunId { using value_type = std::string; };
//   auto s = current_scope()->with<CurrentRunId>("run-1");
class TaskScope {
 public:
  template <class Key>
  const typename Key::value_type* get() const {
    for (const auto& e : entries_) {
      if (e.key == &detail::scope_key_tag<Key>) {
        return static_cast<const typename Key::value_type*>(e.value.get());
      }
    }
    return nullptr;
  }

  // A new scope with every value of this one and `value` for Key.
  template <class Key>
  std::shared_ptr<const TaskScope> with(typename Key::value_type value) const {
    auto next = std::make_shared<TaskScope>(*this);
    auto held = std::make_shared<const typename Key::value_type>(std::move(value));
    for (auto& e : next->entries_) {
      if (e.key == &detail::scope_key_tag<Key>) {
        e.value = std::move(held);
        return next;
      }
    }
    next->entries_.push_back({&detail::scope_key_tag<Key>, std::move(held)});
    return next;
  }

  // A new scope without Key.
  template <class Key>
  std::shared_ptr<const TaskScope> without() const {
    auto next = std::make_shared<TaskScope>(*this);
    std::erase_if(next->entries_, [](const Entry& e) { return e.key == &detail::scope_key_tag<Key>; });
    return next;
  }

 private:
  struct Entry {
    const void* key;
    std::shared_ptr<const void> value;
  };
  std::vector<Entry> entries_;
};

// The scope of the code running on this thread now; never null (an empty
// scope outside any scoped task).
std::shared_ptr<const TaskScope> current_scope();

// Copy of Key's value in the current scope, if set.
template <class Key>
std::optional<typename Key::value_type> scope_value() {
  auto s = current_scope();
  if (const auto* v = s->get<Key>()) return *v;
  return std::nullopt;
}

namespace detail {
// Makes `scope` current on this thread until destroyed, then restores the previous one.
class ScopeGuard {
 public:
  explicit ScopeGuard(const std::shared_ptr<const TaskScope>* scope);
  ~ScopeGuard();
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  const std::shared_ptr<const TaskScope>* previous_;
};
}  // namespace detail

// An executor that runs everything it is given with its scope current.
class ScopedExecutor {
 public:
  ScopedExecutor(boost::asio::any_io_executor inner, std::shared_ptr<const TaskScope> scope)
      : inner_(std::move(inner)), scope_(std::move(scope)) {}

  const boost::asio::any_io_executor& inner() const noexcept { return inner_; }
  const std::shared_ptr<const TaskScope>& scope() const noexcept { return scope_; }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([scope = scope_, fn = std::forward<F>(f)]() mutable {
      detail::ScopeGuard guard(&scope);
      std::move(fn)();
    });
  }

  template <class P>
    requires boost::asio::can_query<const boost::asio::any_io_executor&, const P&>::value
  decltype(auto) query(const P& p) const {
    return boost::asio::query(inner_, p);
  }

  template <class P>
    requires boost::asio::can_require<const boost::asio::any_io_executor&, const P&>::value
  ScopedExecutor require(const P& p) const {
    return ScopedExecutor(boost::asio::require(inner_, p), scope_);
  }

  template <class P>
    requires boost::asio::can_prefer<const boost::asio::any_io_executor&, const P&>::value
  ScopedExecutor prefer(const P& p) const {
    return ScopedExecutor(boost::asio::prefer(inner_, p), scope_);
  }

  friend bool operator==(const ScopedExecutor& a, const ScopedExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.scope_ == b.scope_;
  }
  friend bool operator!=(const ScopedExecutor& a, const ScopedExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  boost::asio::any_io_executor inner_;
  std::shared_ptr<const TaskScope> scope_;
};

// The executor underneath `ex` with `scope` attached (replacing any scope `ex` carried).
ScopedExecutor with_scope(const boost::asio::any_io_executor& ex, std::shared_ptr<const TaskScope> scope);

// Runs `op` with `scope` as its task scope, then resumes the caller in its own scope.
template <class T>
boost::asio::awaitable<T> within(std::shared_ptr<const TaskScope> scope, boost::asio::awaitable<T> op) {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(with_scope(ex, std::move(scope)), std::move(op),
                                           boost::asio::use_awaitable);
}

}  // namespace cvn::rt
