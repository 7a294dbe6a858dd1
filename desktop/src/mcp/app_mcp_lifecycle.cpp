#include "mcp/app_mcp_lifecycle.hpp"

#include <openssl/rand.h>

#include <cmath>
#include <stdexcept>

#include "brain/brain.hpp"
#include "brain/settings/settings_store.hpp"
#include "common/ids.hpp"
#include "common/json_convert.hpp"
#include "rt/runtime.hpp"
#include "rt/spawn.hpp"
#include "store/shortcuts.hpp"
#include "ui/command_table.hpp"

namespace bj = boost::json;

namespace cvn::mcp {

namespace {

constexpr std::string_view kStateKey = "mcpServer";

bool setting_truthy(const bj::value &settings, std::string_view key) {
  if (!settings.is_object()) return false;
  auto *v = settings.as_object().if_contains(key);
  return v && json_value_is_truthy(*v);
}

std::string url_for(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/mcp"; }

std::shared_ptr<AppMcpListener> stop_listener(AppMcpServerSlot &slot) {
  auto old = std::move(slot.listener);
  if (old) {
    old->stop.cancel();
    slot.retired = old;
  }
  return old;
}

}  // namespace

std::string new_app_mcp_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("the random generator failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  return token;
}

void patch_app_mcp_state(brain::Brain &brain, const bj::object &changes) {
  auto &slot = brain.state<AppMcpServerSlot>();
  std::lock_guard lock(slot.state_mutex);
  bj::value stored = store::read_local_store_value(brain.store(), kStateKey);
  bj::object state = stored.is_object() ? std::move(stored.as_object()) : bj::object{};
  for (const auto &[key, value] : changes) state[key] = value;
  state["at"] = common::now_unix_millis();
  try {
    store::write_local_store_value(brain.store(), kStateKey, state);
  } catch (...) {
    // A failed write leaves the old record; the caller has nothing to do about
    // it.
  }
}

std::string ensure_app_mcp_token(brain::Brain &brain) {
  bj::value stored = store::read_local_store_value(brain.store(), kStateKey);
  if (stored.is_object())
    if (auto *t = stored.as_object().if_contains("token"); t && t->is_string() && t->as_string().size() == 64)
      return std::string(t->as_string());
  std::string token = new_app_mcp_token();
  patch_app_mcp_state(brain, bj::object{{"token", token}});
  return token;
}

std::uint16_t read_app_mcp_port(const bj::value &settings) {
  bj::value raw;
  if (settings.is_object())
    if (auto *v = settings.as_object().if_contains("mcpServerPort")) raw = *v;
  const double n = json_value_to_f64(raw);
  if (std::isfinite(n) && n >= 1 && n <= 65535) return static_cast<std::uint16_t>(std::trunc(n));
  return kDefaultAppMcpPort;
}

void reconcile_app_mcp_server(brain::Brain &brain) {
  const bj::value settings = brain::read_settings_document(brain.store());
  const bool enabled = setting_truthy(settings, "mcpServerEnabled");
  const std::uint16_t port = read_app_mcp_port(settings);
  const std::string wanted = enabled ? std::to_string(port) : std::string();
  std::string token = enabled ? ensure_app_mcp_token(brain) : std::string();

  auto &slot = brain.state<AppMcpServerSlot>();
  {
    std::lock_guard lock(slot.mutex);
    if (wanted == slot.running_key) return;
    stop_listener(slot);
    slot.running_key = wanted;
    if (!wanted.empty()) {
      auto self = std::make_shared<AppMcpListener>();
      slot.listener = self;
      rt::spawn(brain.runtime(),
                run_app_mcp_server(brain.shared_from_this(), port, std::move(token), self, slot.retired, slot.limits,
                                   slot.connections),
                "app MCP server");
      return;
    }
  }
  patch_app_mcp_state(brain, bj::object{{"enabled", false}, {"listening", false}, {"error", ""}});
}

std::string rotate_app_mcp_token(brain::Brain &brain) {
  std::string token = new_app_mcp_token();
  patch_app_mcp_state(brain, bj::object{{"token", token}});
  auto &slot = brain.state<AppMcpServerSlot>();
  {
    std::lock_guard lock(slot.mutex);
    slot.running_key.clear();
    stop_listener(slot);
  }
  reconcile_app_mcp_server(brain);
  return token;
}

bj::object run_mcp_server_op(brain::Brain &brain, std::string_view op) {
  if (op == "rotate") rotate_app_mcp_token(brain);
  const std::string token = ensure_app_mcp_token(brain);
  const bj::value state = store::read_local_store_value(brain.store(), kStateKey);
  const bj::value settings = brain::read_settings_document(brain.store());
  const std::uint16_t port = read_app_mcp_port(settings);
  bj::object answer;
  answer["enabled"] = setting_truthy(settings, "mcpServerEnabled");
  answer["listening"] = setting_truthy(state, "listening");
  answer["port"] = port;
  answer["url"] = url_for(port);
  answer["token"] = token;
  const bj::value *error = state.is_object() ? state.as_object().if_contains("error") : nullptr;
  answer["error"] = error ? *error : bj::value("");
  return answer;
}

void register_app_mcp_commands(ui::CommandTable &table) {
  table.add<"mcp_server_op">([](const ui::CommandContext &cx, std::string op) -> Result<bj::value> {
    auto brain = brain::require_brain(cx.host().states());
    if (!brain) return fail(std::move(brain).error());
    return bj::value(run_mcp_server_op(**brain, op));
  });
}

}  // namespace cvn::mcp
