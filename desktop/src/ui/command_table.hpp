#pragma once
// The UI command table: one slot per name of the constant command list, each
// filled by the module that owns the body through
// `register_<module>_commands(CommandTable&)`.
//
// A body is a non-generic callable whose first parameter is
// `const CommandContext&` and whose further parameters are the command's JSON
// arguments in the order of the list (an optional key takes std::optional<T>):
//
//   table.add<"port_connect">([](const CommandContext& cx, std::string port_id,
//                                std::string name) { ...; return Result<void>{}; });
//
// A synchronous command ("s", "i") returns Result<T>, T or void; an
// asynchronous one ("a") may also return boost::asio::awaitable of those.
// Name, kind, count and optionality of the arguments are checked while
// compiling. T is turned into JSON by the record layer.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "common/result.hpp"
#include "context/command_names.hpp"
#include "platform/host/host.hpp"

namespace cvn::rt {
class Runtime;
}

namespace cvn::ui {

using Answer = Result<boost::json::value>;

// A raw byte payload, which the desktop shell can deliver instead of a JSON
// object; no JSON argument can be read from it.
struct BytesPayload {
  std::string bytes;
};
using Payload = std::variant<boost::json::value, BytesPayload>;

// What the shell hands a body besides its JSON arguments; a page can never
// supply these.
class CommandContext {
 public:
  CommandContext(host::Host& host, rt::Runtime& runtime, std::string webview)
      : host_(&host), runtime_(&runtime), webview_(std::move(webview)) {}

  // The application handle.
  host::Host& host() const { return *host_; }
  rt::Runtime& runtime() const { return *runtime_; }
  // The label of the calling web view.
  const std::string& webview() const { return webview_; }

  // An application-wide state registered by set-up.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view name) const {
    if (auto s = host_->states().get<T>()) return s;
    return fail(not_managed_text(name));
  }

  // "state not managed for field `<name>`".
  static std::string not_managed_text(std::string_view name);

 private:
  host::Host* host_;
  rt::Runtime* runtime_;
  std::string webview_;
};

// The error texts of argument reading.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
// What a command answers while no module has registered its body.
std::string not_available_text(std::string_view command);

// How one JSON argument is converted; specialise for kinds the record layer
// does not read.
template <class T>
struct ArgValue {
  static Result<T> read(const boost::json::value& v) { return read_record<T>(v); }
};
template <>
struct ArgValue<boost::json::object> {
  static Result<boost::json::object> read(const boost::json::value& v);
};
template <>
struct ArgValue<boost::json::array> {
  static Result<boost::json::array> read(const boost::json::value& v);
};

// Compile-time command name for add<"name">.
template <std::size_t N>
struct CommandName {
  char text[N]{};
  constexpr CommandName(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {
  using inner = T;
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class F>
struct body_traits : body_traits<decltype(&F::operator())> {};
template <class C, class R, class Cx, class... A>
struct body_traits<R (C::*)(Cx, A...) const> {
  using result = R;
  using context = Cx;
  using args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class Cx, class... A>
struct body_traits<R (C::*)(Cx, A...)> : body_traits<R (C::*)(Cx, A...) const> {};
template <class R, class Cx, class... A>
struct body_traits<R (*)(Cx, A...)> {
  using result = R;
  using context = Cx;
  using args = std::tuple<std::decay_t<A>...>;
};

struct ArgSpec {
  std::string_view key;
  bool optional = false;
};

constexpr std::size_t arg_count(std::string_view args) {
  std::size_t n = 0;
  context::for_each_arg(args, [&](std::string_view, bool) { ++n; });
  return n;
}

template <std::size_t N>
constexpr std::array<ArgSpec, N> arg_specs(std::string_view args) {
  std::array<ArgSpec, N> out{};
  std::size_t i = 0;
  context::for_each_arg(args, [&](std::string_view key, bool optional) { out[i++] = {key, optional}; });
  return out;
}

template <class Args, std::size_t N, std::size_t... I>
constexpr bool optional_flags_match(const std::array<ArgSpec, N>& specs, std::index_sequence<I...>) {
  return ((is_optional<std::tuple_element_t<I, Args>>::value == specs[I].optional) && ...);
}

// The member named by the key, or nothing when absent; fails for bytes.
Result<const boost::json::value*> find_member(std::string_view command, const Payload& payload,
                                              std::string_view key);

template <class T>
Result<T> read_arg(std::string_view command, const Payload& payload, ArgSpec spec) {
  auto member = find_member(command, payload, spec.key);
  if (!member) return fail(std::move(member).error());
  const boost::json::value* v = *member;
  if constexpr (is_optional<T>::value) {
    if (!v || v->is_null()) return T{};
    auto r = ArgValue<typename is_optional<T>::inner>::read(*v);
    if (!r) return fail(invalid_args_text(command, spec.key, r.error()));
    return T(std::move(*r));
  } else {
    if (!v) return fail(invalid_args_text(command, spec.key, missing_key_text(command, spec.key)));
    auto r = ArgValue<T>::read(*v);
    if (!r) return fail(invalid_args_text(command, spec.key, r.error()));
    return std::move(*r);
  }
}

// Reads every argument in order; stops at the first that cannot be read.
template <class Tuple, std::size_t N, std::size_t... I>
Result<Tuple> read_args(std::string_view command, const Payload& payload, const std::array<ArgSpec, N>& specs,
                        std::index_sequence<I...>) {
  Tuple out;
  std::optional<std::string> error;
  [[maybe_unused]] auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (error) return;
    auto r = read_arg<std::tuple_element_t<J, Tuple>>(command, payload, specs[J]);
    if (r)
      std::get<J>(out) = std::move(*r);
    else
      error = std::move(r).error();
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  if (error) return fail(std::move(*error));
  return out;
}

template <class T>
boost::json::value to_json(T&& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, boost::json::value> || std::is_same_v<D, boost::json::object> ||
                std::is_same_v<D, boost::json::array>)
    return boost::json::value(std::forward<T>(v));
  else
    return write_record(v);
}

template <class R>
Answer to_answer(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, Status>) {
    if (!r) return fail(std::forward<R>(r).error());
    return boost::json::value(nullptr);
  } else if constexpr (is_result<D>::value) {
    if (!r) return fail(std::forward<R>(r).error());
    return to_json(std::move(*r));
  } else {
    return to_json(std::forward<R>(r));
  }
}

template <class Body, class Args>
Answer call_sync(const Body& body, const CommandContext& cx, Args&& args) {
  using R = typename body_traits<Body>::result;
  if constexpr (std::is_void_v<R>) {
    std::apply([&](auto&&... a) { body(cx, std::move(a)...); }, std::forward<Args>(args));
    return boost::json::value(nullptr);
  } else {
    return to_answer(std::apply([&](auto&&... a) { return body(cx, std::move(a)...); }, std::forward<Args>(args)));
  }
}

template <class Body, class Args, std::size_t N>
boost::asio::awaitable<Answer> run_async(std::shared_ptr<const Body> body, CommandContext cx, Payload payload, std::string_view name,
                                         std::array<ArgSpec, N> specs) {
  auto args = read_args<Args>(name, payload, specs, std::make_index_sequence<N>{});
  if (!args) co_return fail(std::move(args).error());
  using R = typename body_traits<Body>::result;
  if constexpr (is_awaitable<R>::value) {
    using Inner = typename is_awaitable<R>::inner;
    if constexpr (std::is_void_v<Inner>) {
      co_await std::apply([&](auto&&... a) { return (*body)(cx, std::move(a)...); }, std::move(*args));
      co_return boost::json::value(nullptr);
    } else {
      auto r = co_await std::apply([&](auto&&... a) { return (*body)(cx, std::move(a)...); }, std::move(*args));
      co_return to_answer(std::move(r));
    }
  } else {
    co_return call_sync(*body, cx, std::move(*args));
  }
}

}  // namespace detail

class CommandTable {
 public:
  // A body with its arguments read: answers at once.
  using SyncRun = std::function<Answer(const CommandContext&, const Payload&)>;
  // Reads the arguments and runs the body inside a task.
  using AsyncRun = std::function<boost::asio::awaitable<Answer>(CommandContext, Payload)>;

  struct Slot {
    SyncRun sync;
    AsyncRun async;
    bool filled() const { return sync || async; }
  };

  CommandTable() = default;
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;
  CommandTable(CommandTable&&) = default;
  CommandTable& operator=(CommandTable&&) = default;

  template <CommandName Name, class Body>
  void add(Body body) {
    constexpr auto index = context::command_index(Name.view());
    static_assert(index.has_value(), "not a name of the command list");
    constexpr const context::CommandInfo& info = context::command_table[*index];
    constexpr std::size_t n = detail::arg_count(info.args);
    constexpr auto specs = detail::arg_specs<n>(info.args);
    using Traits = detail::body_traits<Body>;
    using Args = typename Traits::args;
    static_assert(std::is_same_v<typename Traits::context, const CommandContext&>,
                  "a body's first parameter is const CommandContext&");
    static_assert(std::tuple_size_v<Args> == n, "the body's parameters differ from the command's arguments");
    static_assert(detail::optional_flags_match<Args>(specs, std::make_index_sequence<n>{}),
                  "an optional argument takes std::optional<T>, a required one does not");
    constexpr bool is_async = info.kind == context::CommandKind::Async;
    static_assert(is_async || !detail::is_awaitable<typename Traits::result>::value,
                  "a synchronous command cannot have an awaitable body");

    auto held = std::make_shared<const Body>(std::move(body));
    Slot slot;
    if constexpr (is_async) {
      slot.async = [held, specs](CommandContext cx, Payload payload) {
        return detail::run_async<Body, Args, n>(held, std::move(cx), std::move(payload), Name.view(), specs);
      };
    } else {
      slot.sync = [held, specs](const CommandContext& cx, const Payload& payload) -> Answer {
        auto args = detail::read_args<Args>(Name.view(), payload, specs, std::make_index_sequence<n>{});
        if (!args) return fail(std::move(args).error());
        return detail::call_sync(*held, cx, std::move(*args));
      };
    }
    slots_[*index] = std::move(slot);
  }

  // The slot of the command at that position of the list.
  const Slot& slot(std::size_t index) const { return slots_[index]; }
  bool filled(std::string_view name) const;
  std::size_t filled_count() const;

 private:
  std::array<Slot, context::command_count> slots_{};
};

}  // namespace cvn::ui
