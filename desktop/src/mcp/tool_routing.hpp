#pragma once
// What a tools/call of the app MCP server runs: the router that picks the
// family by the tool's name, the Tamsel owner tools and Orrin's errand tools
// with the person's rules and approval cards, and the shaping of an agent
// tool's result into an MCP tool result.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brain/settings/permission_rules.hpp"

namespace cvn::brain {
class Brain;
}

namespace cvn::mcp {

// The MCP tool result of one call; every failure is a result with isError.
boost::asio::awaitable<boost::json::object> route_app_mcp_tool_call(brain::Brain &brain, std::string name,
                                                                    boost::json::value args);

// An agent tool's text that tells of a failure or refusal.
bool is_tool_error_text(std::string_view text);
// {content: [text?, image?] or "(no output)", isError?}
boost::json::object shape_tool_result(std::string_view text, const std::optional<boost::json::value> &image);

// ---- Tamsel owner tools: (is_error, value)
bool is_tamsel_owner_tool(std::string_view name);
boost::asio::awaitable<std::pair<bool, boost::json::value>> run_tamsel_owner_tool(brain::Brain &brain,
                                                                                   std::string name,
                                                                                   boost::json::value args);

// ---- Orrin's errand tools: (is_error, value)
brain::PermissionDecision needs_orrin_approval(std::string_view name, brain::PermissionDecision decision);
boost::asio::awaitable<std::pair<bool, boost::json::value>> handle_orrin_app_tool(brain::Brain &brain,
                                                                                   std::string name,
                                                                                   boost::json::value args);

// A process-wide count of calls in progress with a fixed limit: taken only
// below the limit, given back when the holder goes.
class CountedSlots {
 public:
  explicit constexpr CountedSlots(unsigned limit) : limit_(limit) {}
  bool try_take();
  void give_back();
  unsigned in_use() const { return count_.load(); }

 private:
  const unsigned limit_;
  std::atomic<unsigned> count_{0};
};

// Holds one slot for its lifetime; empty when none was free.
class SlotHold {
 public:
  explicit SlotHold(CountedSlots &slots) : slots_(slots.try_take() ? &slots : nullptr) {}
  SlotHold(const SlotHold &) = delete;
  SlotHold &operator=(const SlotHold &) = delete;
  ~SlotHold() {
    if (slots_) slots_->give_back();
  }
  explicit operator bool() const { return slots_ != nullptr; }

 private:
  CountedSlots *slots_;
};

extern CountedSlots orrin_start_approvals;  // limit 1
extern CountedSlots orrin_stop_approvals;   // limit 1
extern CountedSlots orrin_status_waits;     // limit 4

}  // namespace cvn::mcp
