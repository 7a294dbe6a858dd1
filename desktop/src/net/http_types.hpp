#pragma once
// Plain HTTP values shared by the client, the server and the WebSocket layer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvn::net {

// ASCII case-insensitive comparison, as header names compare.
bool iequals(std::string_view a, std::string_view b);

// A header name is an HTTP token; a value may hold any byte but CR, LF and NUL
// (those would let a value start a header or a body of its own).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

struct Header {
  Header() {}
  Header(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  std::string name;
  std::string value;
};

// Headers in the order they were added or received; a name may repeat.
// Lookups ignore the case of the name.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> list) : list_(list) {}

  void add(std::string name, std::string value);
  // Removes every header of that name, then adds one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first value of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const Header& operator[](std::size_t i) const { return list_[i]; }
  std::vector<Header>::const_iterator begin() const { return list_.begin(); }
  std::vector<Header>::const_iterator end() const { return list_.end(); }

 private:
  std::vector<Header> list_;
};

// One outgoing request. Callers build it afresh for every attempt.
// (A constructor, not an aggregate: see the note in http_client.hpp.)
struct Request {
  Request() {}
  Request(std::string m, std::string u, Headers h = {}, std::string b = {})
      : method(std::move(m)), url(std::move(u)), headers(std::move(h)), body(std::move(b)) {}

  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

// The standard reason phrase of a status code; empty for an unknown code.
std::string_view reason_phrase(int status);

}  // namespace cvn::net
