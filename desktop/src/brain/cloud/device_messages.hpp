#pragma once
// The messages of the device link, one JSON text per WebSocket frame: what
// the cloud sends this computer (ServerToDevice) and what this computer
// sends back (DeviceToServer). Each message is an object whose "type" names
// it; nested model changes are named by "action". Reading skips keys it does
// not know and refuses a key given twice; the array form [tag, fields...] is
// read too. Writing puts "type" first and every field after it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/chat/cloud_chat_seal.hpp"
#include "common/record.hpp"
#include "common/result.hpp"

namespace cvn::cloud {

using chat::Uuid;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- from the cloud

enum class TurnRole { user, assistant };
constexpr auto record_enum(TurnRole) {
  return cvn::enum_names<TurnRole>({{TurnRole::user, "user"}, {TurnRole::assistant, "assistant"}});
}

struct TurnMessage {
  TurnRole role = TurnRole::user;
  std::string text;
  static constexpr auto record() {
    return cvn::record<TurnMessage>("TurnMessage", cvn::field("role", &TurnMessage::role, cvn::required),
                                    cvn::field("text", &TurnMessage::text, cvn::required));
  }
};

struct EnableModel {
  static constexpr std::string_view tag = "enable";
  std::string provider;
  bool enabled = false;
  static constexpr auto record() {
    return cvn::record<EnableModel>("Enable", cvn::field("provider", &EnableModel::provider, cvn::required),
                                    cvn::field("enabled", &EnableModel::enabled, cvn::required));
  }
};
struct SetDefaultModel {
  static constexpr std::string_view tag = "set_default";
  std::string provider;
  std::optional<std::string> model;
  static constexpr auto record() {
    return cvn::record<SetDefaultModel>("SetDefault",
                                        cvn::field("provider", &SetDefaultModel::provider, cvn::required),
                                        cvn::field("model", &SetDefaultModel::model));
  }
};
struct RefreshModels {
  static constexpr std::string_view tag = "refresh";
  static constexpr auto record() { return cvn::record<RefreshModels>("Refresh"); }
};

struct ModelChange {
  std::variant<EnableModel, SetDefaultModel, RefreshModels> change;
};

#define CVN_DEVICE_ID_FIELD(T) cvn::field("id", &T::id, cvn::required)

struct Exec {
  static constexpr std::string_view tag = "exec";
  Uuid id;
  std::string command;
  std::string cwd;
  std::uint64_t timeout_ms = 0;
  static constexpr auto record() {
    return cvn::record<Exec>("Exec", CVN_DEVICE_ID_FIELD(Exec), cvn::field("command", &Exec::command, cvn::required),
                             cvn::field("cwd", &Exec::cwd, cvn::required),
                             cvn::field("timeout_ms", &Exec::timeout_ms, cvn::required));
  }
};
struct ReadFile {
  static constexpr std::string_view tag = "read_file";
  Uuid id;
  std::string path;
  static constexpr auto record() {
    return cvn::record<ReadFile>("ReadFile", CVN_DEVICE_ID_FIELD(ReadFile),
                                 cvn::field("path", &ReadFile::path, cvn::required));
  }
};
struct WriteFile {
  static constexpr std::string_view tag = "write_file";
  Uuid id;
  std::string path;
  Bytes content;
  bool more = false;
  static constexpr auto record() {
    return cvn::record<WriteFile>("WriteFile", CVN_DEVICE_ID_FIELD(WriteFile),
                                  cvn::field("path", &WriteFile::path, cvn::required),
                                  cvn::field("content", &WriteFile::content, cvn::required),
                                  cvn::field("more", &WriteFile::more, cvn::required));
  }
};
struct WriteFileChunk {
  static constexpr std::string_view tag = "write_file_chunk";
  Uuid id;
  std::uint32_t seq = 0;
  Bytes content;
  bool more = false;
  static constexpr auto record() {
    return cvn::record<WriteFileChunk>("WriteFileChunk", CVN_DEVICE_ID_FIELD(WriteFileChunk),
                                       cvn::field("seq", &WriteFileChunk::seq, cvn::required),
                                       cvn::field("content", &WriteFileChunk::content, cvn::required),
                                       cvn::field("more", &WriteFileChunk::more, cvn::required));
  }
};
struct McpCall {
  static constexpr std::string_view tag = "mcp_call";
  Uuid id;
  std::string server;
  std::string tool;
  boost::json::value args;  // present, possibly null
  std::optional<std::string> client;
  static constexpr auto record() {
    return cvn::record<McpCall>("McpCall", CVN_DEVICE_ID_FIELD(McpCall),
                                cvn::field("server", &McpCall::server, cvn::required),
                                cvn::field("tool", &McpCall::tool, cvn::required),
                                cvn::field("args", &McpCall::args, cvn::required),
                                cvn::field("client", &McpCall::client));
  }
};
struct ListTools {
  static constexpr std::string_view tag = "list_tools";
  Uuid id;
  static constexpr auto record() { return cvn::record<ListTools>("ListTools", CVN_DEVICE_ID_FIELD(ListTools)); }
};
struct RtcOffer {
  static constexpr std::string_view tag = "rtc_offer";
  Uuid id;
  std::string sdp;
  bool control = false;
  std::string viewer;
  static constexpr auto record() {
    return cvn::record<RtcOffer>("RtcOffer", CVN_DEVICE_ID_FIELD(RtcOffer),
                                 cvn::field("sdp", &RtcOffer::sdp, cvn::required),
                                 cvn::field("control", &RtcOffer::control, cvn::required),
                                 cvn::field("viewer", &RtcOffer::viewer, cvn::required));
  }
};
struct CallRing {
  static constexpr std::string_view tag = "call_ring";
  Uuid call;
  std::string from;
  static constexpr auto record() {
    return cvn::record<CallRing>("CallRing", cvn::field("call", &CallRing::call, cvn::required),
                                 cvn::field("from", &CallRing::from, cvn::required));
  }
};
struct CallCancel {
  static constexpr std::string_view tag = "call_cancel";
  Uuid call;
  static constexpr auto record() {
    return cvn::record<CallCancel>("CallCancel", cvn::field("call", &CallCancel::call, cvn::required));
  }
};
struct FsOffer {
  static constexpr std::string_view tag = "fs_offer";
  Uuid id;
  Uuid share;
  std::string sdp;
  std::string consumer;
  static constexpr auto record() {
    return cvn::record<FsOffer>("FsOffer", CVN_DEVICE_ID_FIELD(FsOffer),
                                cvn::field("share", &FsOffer::share, cvn::required),
                                cvn::field("sdp", &FsOffer::sdp, cvn::required),
                                cvn::field("consumer", &FsOffer::consumer, cvn::required));
  }
};
struct FsRevoke {
  static constexpr std::string_view tag = "fs_revoke";
  Uuid share;
  static constexpr auto record() {
    return cvn::record<FsRevoke>("FsRevoke", cvn::field("share", &FsRevoke::share, cvn::required));
  }
};
struct Cancel {
  static constexpr std::string_view tag = "cancel";
  Uuid id;
  static constexpr auto record() { return cvn::record<Cancel>("Cancel", CVN_DEVICE_ID_FIELD(Cancel)); }
};
struct ApprovalDecision {
  static constexpr std::string_view tag = "approval_decision";
  Uuid id;
  bool approved = false;
  static constexpr auto record() {
    return cvn::record<ApprovalDecision>("ApprovalDecision", CVN_DEVICE_ID_FIELD(ApprovalDecision),
                                         cvn::field("approved", &ApprovalDecision::approved, cvn::required));
  }
};
struct StatusQuery {
  static constexpr std::string_view tag = "status_query";
  Uuid id;
  static constexpr auto record() {
    return cvn::record<StatusQuery>("StatusQuery", CVN_DEVICE_ID_FIELD(StatusQuery));
  }
};
struct Revoke {
  static constexpr std::string_view tag = "revoke";
  std::string reason;
  static constexpr auto record() {
    return cvn::record<Revoke>("Revoke", cvn::field("reason", &Revoke::reason, cvn::required));
  }
};
struct RunTurn {
  static constexpr std::string_view tag = "run_turn";
  Uuid id;
  std::string model;
  std::string prompt;
  std::vector<TurnMessage> history;       // absent: empty
  std::optional<Uuid> conversation;       // absent or null: none
  std::string instructions;               // absent: empty
  static constexpr auto record() {
    return cvn::record<RunTurn>("RunTurn", CVN_DEVICE_ID_FIELD(RunTurn),
                                cvn::field("model", &RunTurn::model, cvn::required),
                                cvn::field("prompt", &RunTurn::prompt, cvn::required),
                                cvn::field("history", &RunTurn::history),
                                cvn::field("conversation", &RunTurn::conversation),
                                cvn::field("instructions", &RunTurn::instructions));
  }
};
struct ConfigureModels {
  static constexpr std::string_view tag = "configure_models";
  Uuid id;
  ModelChange change;
  static constexpr auto record() {
    return cvn::record<ConfigureModels>("ConfigureModels", CVN_DEVICE_ID_FIELD(ConfigureModels),
                                        cvn::field("change", &ConfigureModels::change, cvn::required));
  }
};
struct TamselCall {
  static constexpr std::string_view tag = "tamsel_call";
  Uuid id;
  std::string op;
  boost::json::value args;  // absent: null
  static constexpr auto record() {
    return cvn::record<TamselCall>("TamselCall", CVN_DEVICE_ID_FIELD(TamselCall),
                                   cvn::field("op", &TamselCall::op, cvn::required),
                                   cvn::field("args", &TamselCall::args));
  }
};
struct Shutdown {
  static constexpr std::string_view tag = "shutdown";
  std::uint64_t reconnect_after_ms = 0;
  static constexpr auto record() {
    return cvn::record<Shutdown>("Shutdown",
                                 cvn::field("reconnect_after_ms", &Shutdown::reconnect_after_ms, cvn::required));
  }
};
struct Ping {
  static constexpr std::string_view tag = "ping";
  static constexpr auto record() { return cvn::record<Ping>("Ping"); }
};

using ServerToDevice =
    std::variant<Exec, ReadFile, WriteFile, WriteFileChunk, McpCall, ListTools, RtcOffer, CallRing, CallCancel,
                 FsOffer, FsRevoke, Cancel, ApprovalDecision, StatusQuery, Revoke, RunTurn, ConfigureModels,
                 TamselCall, Shutdown, Ping>;

// One frame's text as one message: exactly one JSON value (white space
// around it allowed), nested less than 128 levels; the reader's error text
// when it does not read.
Result<ServerToDevice> parse_server_to_device(std::string_view text);

// ---------------------------------------------------------------- to the cloud

enum class RunState { pending, running, finished, unknown };
constexpr auto record_enum(RunState) {
  return cvn::enum_names<RunState>({{RunState::pending, "pending"},
                                    {RunState::running, "running"},
                                    {RunState::finished, "finished"},
                                    {RunState::unknown, "unknown"}});
}
enum class OutputStream { stdout_, stderr_ };
constexpr auto record_enum(OutputStream) {
  return cvn::enum_names<OutputStream>({{OutputStream::stdout_, "stdout"}, {OutputStream::stderr_, "stderr"}});
}
enum class ProviderKind { assistant, own_key, local };
constexpr auto record_enum(ProviderKind) {
  return cvn::enum_names<ProviderKind>(
      {{ProviderKind::assistant, "assistant"}, {ProviderKind::own_key, "own_key"}, {ProviderKind::local, "local"}});
}
enum class ProviderState { ready, sign_in, not_installed, off, error };
constexpr auto record_enum(ProviderState) {
  return cvn::enum_names<ProviderState>({{ProviderState::ready, "ready"},
                                         {ProviderState::sign_in, "sign_in"},
                                         {ProviderState::not_installed, "not_installed"},
                                         {ProviderState::off, "off"},
                                         {ProviderState::error, "error"}});
}

struct CommandResult {
  std::int32_t exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  bool truncated = false;
  static constexpr auto record() {
    return cvn::record<CommandResult>("CommandResult", cvn::field("exit_code", &CommandResult::exit_code),
                                      cvn::field("stdout", &CommandResult::stdout_text),
                                      cvn::field("stderr", &CommandResult::stderr_text),
                                      cvn::field("truncated", &CommandResult::truncated));
  }
};
struct ToolEntry {
  std::string name;
  std::string description;
  boost::json::value input_schema;
  static constexpr auto record() {
    return cvn::record<ToolEntry>("ToolEntry", cvn::field("name", &ToolEntry::name),
                                  cvn::field("description", &ToolEntry::description),
                                  cvn::field("input_schema", &ToolEntry::input_schema));
  }
};
struct TurnStep {
  std::string tool;
  std::string detail;
  static constexpr auto record() {
    return cvn::record<TurnStep>("TurnStep", cvn::field("tool", &TurnStep::tool),
                                 cvn::field("detail", &TurnStep::detail));
  }
};
struct ModelEntry {
  std::string id;
  std::string name;
  std::string note;
  std::string badge;
  bool legacy = false;
  static constexpr auto record() {
    return cvn::record<ModelEntry>("ModelEntry", cvn::field("id", &ModelEntry::id),
                                   cvn::field("name", &ModelEntry::name), cvn::field("note", &ModelEntry::note),
                                   cvn::field("badge", &ModelEntry::badge),
                                   cvn::field("legacy", &ModelEntry::legacy));
  }
};
struct ProviderStatus {
  std::string id;
  std::string name;
  ProviderKind kind = ProviderKind::assistant;
  std::string brand;
  ProviderState state = ProviderState::ready;
  std::string detail;
  bool enabled = false;
  std::optional<std::string> default_model;
  std::vector<ModelEntry> models;
  static constexpr auto record() {
    return cvn::record<ProviderStatus>(
        "ProviderStatus", cvn::field("id", &ProviderStatus::id), cvn::field("name", &ProviderStatus::name),
        cvn::field("kind", &ProviderStatus::kind), cvn::field("brand", &ProviderStatus::brand),
        cvn::field("state", &ProviderStatus::state), cvn::field("detail", &ProviderStatus::detail),
        cvn::field("enabled", &ProviderStatus::enabled), cvn::field("default_model", &ProviderStatus::default_model),
        cvn::field("models", &ProviderStatus::models));
  }
};
struct ModelsReport {
  std::optional<std::string> current;
  std::vector<ProviderStatus> providers;
  static constexpr auto record() {
    return cvn::record<ModelsReport>("ModelsReport", cvn::field("current", &ModelsReport::current),
                                     cvn::field("providers", &ModelsReport::providers));
  }
};

struct Hello {
  static constexpr std::string_view tag = "hello";
  Uuid device_id;
  std::string os;
  std::string app_version;
  std::vector<std::string> folders;
  std::vector<std::string> capabilities;
  static constexpr auto record() {
    return cvn::record<Hello>("Hello", cvn::field("device_id", &Hello::device_id), cvn::field("os", &Hello::os),
                              cvn::field("app_version", &Hello::app_version), cvn::field("folders", &Hello::folders),
                              cvn::field("capabilities", &Hello::capabilities));
  }
};
struct Heartbeat {
  static constexpr std::string_view tag = "heartbeat";
  bool busy = false;
  static constexpr auto record() { return cvn::record<Heartbeat>("Heartbeat", cvn::field("busy", &Heartbeat::busy)); }
};
struct ApprovalPending {
  static constexpr std::string_view tag = "approval_pending";
  Uuid id;
  static constexpr auto record() {
    return cvn::record<ApprovalPending>("ApprovalPending", cvn::field("id", &ApprovalPending::id));
  }
};
struct Chunk {
  static constexpr std::string_view tag = "chunk";
  Uuid id;
  std::uint32_t seq = 0;
  OutputStream stream = OutputStream::stdout_;
  std::string data;
  static constexpr auto record() {
    return cvn::record<Chunk>("Chunk", cvn::field("id", &Chunk::id), cvn::field("seq", &Chunk::seq),
                              cvn::field("stream", &Chunk::stream), cvn::field("data", &Chunk::data));
  }
};
struct ExecResult {
  static constexpr std::string_view tag = "result";
  Uuid id;
  std::int32_t exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  bool truncated = false;
  static constexpr auto record() {
    return cvn::record<ExecResult>("Result", cvn::field("id", &ExecResult::id),
                                   cvn::field("exit_code", &ExecResult::exit_code),
                                   cvn::field("stdout", &ExecResult::stdout_text),
                                   cvn::field("stderr", &ExecResult::stderr_text),
                                   cvn::field("truncated", &ExecResult::truncated));
  }
};
struct FileResult {
  static constexpr std::string_view tag = "file_result";
  Uuid id;
  std::uint32_t seq = 0;
  Bytes content;
  bool more = false;
  bool truncated = false;
  static constexpr auto record() {
    return cvn::record<FileResult>("FileResult", cvn::field("id", &FileResult::id),
                                   cvn::field("seq", &FileResult::seq), cvn::field("content", &FileResult::content),
                                   cvn::field("more", &FileResult::more),
                                   cvn::field("truncated", &FileResult::truncated));
  }
};
struct McpResult {
  static constexpr std::string_view tag = "mcp_result";
  Uuid id;
  boost::json::value payload;
  bool is_error = false;  // written only when true
  static constexpr auto record() {
    return cvn::record<McpResult>("McpResult", cvn::field("id", &McpResult::id),
                                  cvn::field("payload", &McpResult::payload),
                                  cvn::field("is_error", &McpResult::is_error));
  }
};
struct ToolsList {
  static constexpr std::string_view tag = "tools_list";
  Uuid id;
  std::vector<ToolEntry> tools;
  static constexpr auto record() {
    return cvn::record<ToolsList>("ToolsList", cvn::field("id", &ToolsList::id),
                                  cvn::field("tools", &ToolsList::tools));
  }
};
struct RtcAnswer {
  static constexpr std::string_view tag = "rtc_answer";
  Uuid id;
  std::string sdp;
  static constexpr auto record() {
    return cvn::record<RtcAnswer>("RtcAnswer", cvn::field("id", &RtcAnswer::id), cvn::field("sdp", &RtcAnswer::sdp));
  }
};
struct FsAnswer {
  static constexpr std::string_view tag = "fs_answer";
  Uuid id;
  std::string sdp;
  static constexpr auto record() {
    return cvn::record<FsAnswer>("FsAnswer", cvn::field("id", &FsAnswer::id), cvn::field("sdp", &FsAnswer::sdp));
  }
};
struct DeviceError {
  static constexpr std::string_view tag = "error";
  Uuid id;
  std::string code;
  std::string message;
  static constexpr auto record() {
    return cvn::record<DeviceError>("Error", cvn::field("id", &DeviceError::id),
                                    cvn::field("code", &DeviceError::code),
                                    cvn::field("message", &DeviceError::message));
  }
};
struct StatusReply {
  static constexpr std::string_view tag = "status_reply";
  Uuid id;
  RunState state = RunState::unknown;
  std::optional<CommandResult> result;
  static constexpr auto record() {
    return cvn::record<StatusReply>("StatusReply", cvn::field("id", &StatusReply::id),
                                    cvn::field("state", &StatusReply::state),
                                    cvn::field("result", &StatusReply::result));
  }
};
struct Models {
  static constexpr std::string_view tag = "models";
  std::optional<Uuid> id;  // none: answers no request
  ModelsReport models;
  static constexpr auto record() {
    return cvn::record<Models>("Models", cvn::field("id", &Models::id), cvn::field("models", &Models::models));
  }
};
struct TurnStepMessage {
  static constexpr std::string_view tag = "turn_step";
  Uuid id;
  std::uint32_t seq = 0;
  TurnStep step;
  static constexpr auto record() {
    return cvn::record<TurnStepMessage>("TurnStep", cvn::field("id", &TurnStepMessage::id),
                                        cvn::field("seq", &TurnStepMessage::seq),
                                        cvn::field("step", &TurnStepMessage::step));
  }
};
struct TurnDone {
  static constexpr std::string_view tag = "turn_done";
  Uuid id;
  std::string text;
  std::string served_by;
  static constexpr auto record() {
    return cvn::record<TurnDone>("TurnDone", cvn::field("id", &TurnDone::id), cvn::field("text", &TurnDone::text),
                                 cvn::field("served_by", &TurnDone::served_by));
  }
};
struct TamselResult {
  static constexpr std::string_view tag = "tamsel_result";
  Uuid id;
  boost::json::value payload;
  static constexpr auto record() {
    return cvn::record<TamselResult>("TamselResult", cvn::field("id", &TamselResult::id),
                                     cvn::field("payload", &TamselResult::payload));
  }
};
struct Pong {
  static constexpr std::string_view tag = "pong";
  static constexpr auto record() { return cvn::record<Pong>("Pong"); }
};

using DeviceToServer = std::variant<Hello, Heartbeat, ApprovalPending, Chunk, ExecResult, FileResult, McpResult,
                                    ToolsList, RtcAnswer, FsAnswer, DeviceError, StatusReply, Models,
                                    TurnStepMessage, TurnDone, TamselResult, Pong>;

// One compact JSON object: "type" first, then every field in order.
std::string serialize_device_to_server(const DeviceToServer& message);

#undef CVN_DEVICE_ID_FIELD

}  // namespace cvn::cloud

namespace cvn {
template <>
struct RecordValue<cloud::ModelChange> {
  static Result<cloud::ModelChange> read(const boost::json::value& v);
  static boost::json::value write(const cloud::ModelChange& c);
};
}  // namespace cvn
