#include "shell/external_link.hpp"

#include <optional>
#include <thread>

#include "rt/channel.hpp"

namespace cvn::shell {

bool is_external_link(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://") || url.starts_with("mailto:");
}

boost::asio::awaitable<Status> open_external(host::Host& host, std::string url) {
  if (!is_external_link(url)) co_return fail(std::string(kExternalSchemeRefused));
  // Nothing inside means success; a text is the opener's refusal.
  auto [sender, receiver] = rt::make_oneshot<std::optional<std::string>>();
  try {
    std::thread([sender = std::move(sender), h = &host, url = std::move(url)]() mutable {
      Status opened = h->open_url(url);
      sender.send(opened ? std::nullopt : std::optional<std::string>(opened.error()));
    }).detach();
  } catch (const std::system_error&) {
    co_return fail(std::string(kExternalNoOutcome));
  }
  auto outcome = co_await receiver.recv();
  if (!outcome) co_return fail(std::string(kExternalNoOutcome));
  if (*outcome) co_return fail(std::move(**outcome));
  co_return ok();
}

void register_external_link_commands(ui::CommandTable& table) {
  table.add<"open_external">([](const ui::CommandContext& cx, std::string url) -> boost::asio::awaitable<Status> {
    co_return co_await open_external(cx.host(), std::move(url));
  });
}

}  // namespace cvn::shell
