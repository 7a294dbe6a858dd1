#include "brain/browser/page_bridge.hpp"

// g++ 12 misreads the coroutine frame's sized delete as a mismatched one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <map>
#include <mutex>

#include "brain/brain.hpp"
#include "brain/browser/browser_choice.hpp"
#include "brain/browser/dialog_words.hpp"
#include "brain/browser/page_access.hpp"
#include "brain/browser/page_scripts.hpp"
#include "brain/chrome/chrome_launch.hpp"
#include "brain/chrome/devtools.hpp"
#include "brain/chrome/page_targets.hpp"
#include "common/ids.hpp"
#include "common/json.hpp"
#include "platform/host/app_states.hpp"
#include "platform/host/host.hpp"
#include "ui/tab_access.hpp"

namespace cvn::browser {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

struct BridgeState {
  std::mutex mutex;
  std::map<std::string, PageBridgeRecord> records;
  PageBridgeSettings settings;
};

BridgeState& bridge_state() {
  static BridgeState state;
  return state;
}

PageBridgeSettings current_settings() {
  auto& s = bridge_state();
  std::lock_guard lock(s.mutex);
  return s.settings;
}

std::string hex32() {
  std::string uuid = common::new_uuid_v4();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::tolower(c); });
  return uuid;
}

std::string js_string(std::string_view text) { return bj::serialize(bj::value(bj::string(text))); }

std::string message_text(const bj::object& message) {
  try {
    return bj::serialize(message);
  } catch (...) {
    return "{}";
  }
}

bool asks_for_dialogs(const bj::object& message) {
  const bj::value* t = message.if_contains("takeDialogs");
  return t && t->is_bool() && t->get_bool();
}

// The reply's `dialogs` after the given notes: first come the notes given.
void put_notes_before(bj::object& reply, std::vector<chrome::DialogNote> first) {
  bj::array merged;
  for (auto& n : first) merged.emplace_back(std::move(n));
  if (const bj::value* had = reply.if_contains("dialogs"); had && had->is_array())
    for (const auto& n : had->get_array()) merged.push_back(n);
  reply["dialogs"] = std::move(merged);
}

void put_notes_after(bj::object& reply, std::vector<chrome::DialogNote> last) {
  bj::array merged;
  if (const bj::value* had = reply.if_contains("dialogs"); had && had->is_array()) merged = had->get_array();
  for (auto& n : last) merged.emplace_back(std::move(n));
  reply["dialogs"] = std::move(merged);
}

// Everything between the world and the reply; the error text of the first
// step that failed otherwise.
asio::awaitable<Result<bj::value>> prepare_and_dispatch(chrome::ChromeConnection& conn, const bj::object& message,
                                                        const std::optional<chrome::DialogArm>& arm) {
  auto framing = chrome::chrome_call(conn, "Page.getFrameTree", {});
  auto frame = co_await std::move(framing);
  if (!frame) co_return fail("could not prepare the page: " + frame.error());
  const bj::value* id = nullptr;
  if (const auto* tree = frame->if_object())
    if (const auto* ft = tree->if_contains("frameTree"); ft && ft->is_object())
      if (const auto* f = ft->as_object().if_contains("frame"); f && f->is_object()) id = f->as_object().if_contains("id");
  if (!id || !id->is_string()) co_return fail("could not prepare the page: Chrome named no frame for the page");

  bj::object world_params{{"frameId", id->get_string()}, {"worldName", page_world_name()}};
  auto making = chrome::chrome_call(conn, "Page.createIsolatedWorld", std::move(world_params));
  auto world = co_await std::move(making);
  if (!world) co_return fail("could not prepare the page: " + world.error());
  std::optional<std::int64_t> context;
  if (const auto* w = world->if_object())
    if (const auto* c = w->if_contains("executionContextId")) {
      if (c->is_int64()) context = c->get_int64();
      else if (c->is_uint64() && c->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        context = static_cast<std::int64_t>(c->get_uint64());
    }
  if (!context) co_return fail("could not prepare the page: Chrome made no world for the page");

  auto checking = chrome::chrome_evaluate(conn, "typeof window.__qovDispatch === 'function'", context, false);
  auto present = co_await std::move(checking);
  if (!present || !present->is_bool() || !present->get_bool()) {
    auto shimming = chrome::chrome_evaluate(conn, std::string(dispatch_shim_source()), context, false);
    auto shim = co_await std::move(shimming);
    if (!shim) co_return fail("could not prepare the page: " + shim.error());
    auto loading = chrome::chrome_evaluate(conn, std::string(page_script_source()), context, false);
    auto script = co_await std::move(loading);
    if (!script) co_return fail("could not read the page: " + script.error());
  }

  if (arm) {
    auto arming = chrome::chrome_evaluate(conn, watcher_arm_script(*arm), std::nullopt, false);
    (void)co_await std::move(arming);
  }
  auto dispatching =
      chrome::chrome_evaluate(conn, "window.__qovDispatch(" + message_text(message) + ")", context, true);
  auto reply = co_await std::move(dispatching);
  if (arm) {
    auto answering = chrome::chrome_evaluate(conn, watcher_answered_script(), std::nullopt, false);
    (void)co_await std::move(answering);
  }
  if (reply && reply->is_object() && asks_for_dialogs(message)) {
    auto taking = chrome::chrome_evaluate(conn, watcher_take_script(), std::nullopt, false);
    auto taken = co_await std::move(taking);
    if (taken) {
      auto notes = chrome::take_watcher_notes(*taken);
      if (!notes.empty()) put_notes_before(reply->as_object(), std::move(notes));
    }
  }
  co_return reply;
}

}  // namespace

void set_page_bridge_settings(PageBridgeSettings settings) {
  auto& s = bridge_state();
  std::lock_guard lock(s.mutex);
  s.settings = settings;
}

std::optional<PageBridgeRecord> page_bridge_record(const std::string& target_id) {
  auto& s = bridge_state();
  std::lock_guard lock(s.mutex);
  auto it = s.records.find(target_id);
  if (it == s.records.end()) return std::nullopt;
  return it->second;
}

void clear_page_stall(const std::string& target_id) {
  auto& s = bridge_state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.records.find(target_id); it != s.records.end()) it->second.stalled = false;
}

const std::string& page_world_name() {
  static const std::string name = "cvn-content-" + hex32();
  return name;
}

const std::string& dialog_watcher_name() {
  static const std::string name = "__cvnDialogs" + hex32();
  return name;
}

std::string watcher_arm_script(const chrome::DialogArm& arm) {
  bj::object a;
  a["by"] = arm.by;
  a["accept"] = arm.accept;
  a["asked"] = arm.asked;
  if (arm.text)
    a["text"] = *arm.text;
  else
    a["text"] = nullptr;
  const std::string name = js_string(dialog_watcher_name());
  return std::string(dialog_watcher_source()) + "(" + name + "); window[" + name + "].arm(" + bj::serialize(a) +
         "); 0";
}

std::string watcher_answered_script() {
  return "(function (d) { if (d) d.answered(); return 0; })(window[" + js_string(dialog_watcher_name()) + "])";
}

std::string watcher_take_script() {
  return "(function (d) { return d ? d.take() : []; })(window[" + js_string(dialog_watcher_name()) + "])";
}

asio::awaitable<bj::value> call_page_in_chrome(bj::object message, std::uint64_t tab, std::uint16_t port) {
  auto resolving = chrome::resolve_page_target(tab, port);
  const auto target = co_await std::move(resolving);
  if (!target) co_return chrome::page_failure_reply("no page open");

  auto connecting = chrome::chrome_connect(chrome::page_socket_address(port, *target));
  auto conn = co_await std::move(connecting);
  if (!conn) co_return chrome::page_failure_reply(conn.error());

  const PageBridgeSettings settings = current_settings();
  const auto known = page_bridge_record(*target);
  const auto usual = conn->settings.command_timeout;
  conn->settings.command_timeout =
      known && known->stalled ? settings.stalled_enable_limit : settings.enable_limit;
  auto enabling = chrome::chrome_call(*conn, "Page.enable", {});
  const auto enabled = co_await std::move(enabling);
  conn->settings.command_timeout = usual;
  const bool ran_out = !enabled && enabled.error() == "Page.enable timed out";
  {
    auto& s = bridge_state();
    std::lock_guard lock(s.mutex);
    s.records[*target].stalled = ran_out;
  }
  if (ran_out) co_return chrome::page_failure_reply(std::string(ui::kNotAnsweringError));

  const auto arm = chrome::dialog_arm_for(message);
  if (enabled) conn->dialog_slot = chrome::DialogSlot{{}, arm, std::nullopt};

  auto running = prepare_and_dispatch(*conn, message, arm);
  auto outcome = co_await std::move(running);

  std::optional<chrome::DialogSlot> slot = std::move(conn->dialog_slot);
  conn->dialog_slot.reset();
  std::vector<chrome::DialogNote> delivered;
  const bool asks = asks_for_dialogs(message);
  {
    auto& s = bridge_state();
    std::lock_guard lock(s.mutex);
    auto& record = s.records[*target];
    if (slot)
      for (auto& n : slot->notes) record.notes.push_back(std::move(n));
    // A dialog left open wins over whatever the dispatch gave.
    if (!(slot && slot->open) && outcome && outcome->is_object() && asks && !record.notes.empty()) {
      delivered = std::move(record.notes);
      record.notes.clear();
    }
  }
  if (slot && slot->open) co_return chrome::page_failure_reply(open_dialog_error(*slot->open));
  if (!outcome) co_return chrome::page_failure_reply(std::move(outcome).error());
  bj::value reply = std::move(*outcome);
  if (!delivered.empty()) put_notes_after(reply.as_object(), std::move(delivered));
  co_return reply;
}

asio::awaitable<bj::value> call_page_in_tab(const ui::TabAccess& tabs, bj::object message, std::uint64_t tab) {
  const ui::TabAccess* access = &tabs;
  if (!access->send_to_tab) co_return nullptr;
  const PageBridgeSettings settings = current_settings();
  // The page script lives in the isolated world, where replacing the dialog
  // functions does not reach the page's own scripts; the watcher does that in
  // the page's main world, as on the DevTools route.
  const auto arm = chrome::dialog_arm_for(message);
  bool armed = false;
  const bool watcher = arm && access->eval_in_tab_main;
  if (watcher) {
    auto arming = access->eval_in_tab_main(tab, watcher_arm_script(*arm), settings.watcher_limit);
    armed = (co_await std::move(arming)).has_value();
  }
  auto sending = access->send_to_tab(tab, bj::value(message));
  bj::value reply = co_await std::move(sending);
  if (watcher) {
    // An arm that a held page runs late must still be answered, or it would
    // keep the page's own dialogs from the person for a minute; the call is
    // queued behind it whether or not we wait for it.
    auto answering = access->eval_in_tab_main(tab, watcher_answered_script(),
                                              armed ? settings.watcher_limit : std::chrono::milliseconds(0));
    (void)co_await std::move(answering);
  }
  if (access->eval_in_tab_main && reply.is_object() && asks_for_dialogs(message)) {
    auto taking = access->eval_in_tab_main(tab, watcher_take_script(), settings.watcher_limit);
    auto taken = co_await std::move(taking);
    if (taken) {
      auto notes = chrome::take_watcher_notes(*taken);
      if (!notes.empty()) put_notes_before(reply.as_object(), std::move(notes));
    }
  }
  co_return reply;
}

asio::awaitable<bj::value> call_page_action(brain::Brain& brain, std::uint64_t tab, bj::object message) {
  auto ensuring = chrome::ensure_chrome(brain);
  const auto port = co_await std::move(ensuring);
  if (port) {
    auto calling = call_page_in_chrome(std::move(message), tab, *port);
    co_return co_await std::move(calling);
  }
  if (choose_agent_browser(brain).kind == AgentBrowser::Kind::DevTools)
    co_return chrome::page_failure_reply(explain_missing_page(brain));
  std::shared_ptr<ui::TabAccess> access;
  if (brain.host()) access = brain.host()->states().get<ui::TabAccess>();
  if (!access) co_return nullptr;  // no tabs in this program
  auto calling = call_page_in_tab(*access, std::move(message), tab);
  co_return co_await std::move(calling);
}

}  // namespace cvn::browser
