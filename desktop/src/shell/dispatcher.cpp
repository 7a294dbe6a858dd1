#include "shell/dispatcher.hpp"

#include "common/log.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"

namespace cvn::shell {
namespace {

// A body that throws is a fault of that body: one line, and the page gets a
// sentence instead of a promise that never settles.
ui::Answer escaped(std::string_view name, const std::exception& e) {
  log::write("commands", "{} failed: {}", name, e.what());
  return fail(std::string("The command ") + std::string(name) + " failed.");
}

void answer(const host::InvokeResponder& responder, ui::Answer a) {
  if (a)
    responder.resolve(std::move(*a));
  else
    responder.reject(std::move(a).error());
}

}  // namespace

bool Dispatcher::invoke_dispatcher(CommandCall call) const {
  const auto index = context::command_index(call.name);
  if (!index) return false;
  const auto& slot = table_.slot(*index);
  if (!slot.filled()) {
    call.responder.reject(ui::not_available_text(call.name));
    return true;
  }
  ui::CommandContext cx(*host_, *runtime_, std::move(call.webview));
  if (slot.sync) {
    ui::Answer a = fail("");
    try {
      a = slot.sync(cx, call.payload);
    } catch (const std::exception& e) {
      a = escaped(call.name, e);
    }
    answer(call.responder, std::move(a));
    return true;
  }
  // The task keeps the slot's function alive through the table, which lives
  // as long as the dispatcher; what escapes the body is answered, not lost.
  auto run = slot.async;
  auto responder = call.responder;
  auto name = context::command_table[*index].name;
  rt::spawn(
      runtime_->executor(),
      [run = std::move(run), cx = std::move(cx), payload = std::move(call.payload),
       responder = std::move(responder), name]() mutable -> boost::asio::awaitable<void> {
        ui::Answer a = fail("The command failed.");
        try {
          a = co_await run(std::move(cx), std::move(payload));
        } catch (const std::exception& e) {
          a = escaped(name, e);
        }
        answer(responder, std::move(a));
      },
      call.name);
  return true;
}

}  // namespace cvn::shell
