#pragma once
// `open_external`: hands a web or mail link from one of the program's pages
// to the person's default program for it.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "platform/host/host.hpp"
#include "ui/command_table.hpp"

namespace cvn::shell {

inline constexpr std::string_view kExternalSchemeRefused = "only http(s) and mailto: links can be opened externally";
inline constexpr std::string_view kExternalNoOutcome = "the link could not be opened";

// "https://", "http://" or "mailto:" at the very start, letter case counting.
bool is_external_link(std::string_view url);

// The opener may block (it can start a browser), so it runs on a thread of
// its own; the task only waits for its one answer.
boost::asio::awaitable<Status> open_external(host::Host& host, std::string url);

void register_external_link_commands(ui::CommandTable& table);

}  // namespace cvn::shell
