#pragma once
// The web account's standing grants for the code workspace, the log of its
// code-workspace calls, and the per-request marks the gate hands to the tool
// run: the grant's project folder, the already-approved mark and the running
// request's cancellation token. In memory only; a restart starts empty.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "common/record.hpp"
#include "rt/cancel.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::ui {
class CommandTable;
}

namespace cvn::cloud {

struct WebGrant {
  std::string id;
  std::string app;
  std::string root;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  friend bool operator==(const WebGrant&, const WebGrant&) = default;
  static constexpr auto record() {
    return cvn::record<WebGrant>("WebGrant", cvn::field("id", &WebGrant::id), cvn::field("app", &WebGrant::app),
                                 cvn::field("root", &WebGrant::root), cvn::field("createdAt", &WebGrant::created_at),
                                 cvn::field("expiresAt", &WebGrant::expires_at));
  }
};

struct WebActivity {
  std::string id;
  std::int64_t at = 0;
  std::string app;
  std::string tool;
  std::string summary;
  std::optional<std::string> root;
  std::string verdict;  // "ran", "approved", "declined", "refused", "grant"
  std::optional<std::string> grant;
  std::optional<std::string> error;
  static constexpr auto record() {
    return cvn::record<WebActivity>(
        "WebActivity", cvn::field("id", &WebActivity::id), cvn::field("at", &WebActivity::at),
        cvn::field("app", &WebActivity::app), cvn::field("tool", &WebActivity::tool),
        cvn::field("summary", &WebActivity::summary), cvn::field("root", &WebActivity::root, cvn::skip_if_none),
        cvn::field("verdict", &WebActivity::verdict), cvn::field("grant", &WebActivity::grant, cvn::skip_if_none),
        cvn::field("error", &WebActivity::error, cvn::skip_if_none));
  }
};

inline constexpr std::size_t kWebActivityLimit = 200;

struct RemoteState {
  std::mutex mutex;
  std::vector<WebGrant> grants;
  std::deque<WebActivity> activity;  // newest last
  std::map<std::string, std::string> call_roots;
  std::set<std::string> preapproved;
  // A grant's own expiry check runs this long after its end.
  std::chrono::milliseconds expiry_slack{1000};
};

struct RunningRequests {
  std::mutex mutex;
  std::map<std::string, rt::CancelToken> by_id;
};

boost::json::value grants_json(const std::vector<WebGrant>& grants);

// Drops expired grants; the rest by expiry, soonest first. Emits
// "ide_web_grants_changed" when something was dropped.
std::vector<WebGrant> prune_web_grants(brain::Brain& brain);
// Ends the grant `id`, or every grant with `all`; then prunes. Emits the
// event when the list changed.
std::vector<WebGrant> revoke_web_grants(brain::Brain& brain, const std::optional<std::string>& id, bool all);
// Replaces the grant of the same app and root; expires it by a timer.
std::string create_web_grant(brain::Brain& brain, const std::string& app, const std::string& root,
                             std::uint32_t minutes);
std::optional<std::string> find_web_grant(brain::Brain& brain, const std::string& app, const std::string& root);

// Appends to the ring of 200 and emits "ide_web_activity_changed".
void record_web_activity(brain::Brain& brain, WebActivity entry);
std::vector<WebActivity> list_web_activity(brain::Brain& brain);
// The tool's failure or cancellation text (or none for success) kept on
// the newest entry of the request; the request's call root is forgotten.
void finish_web_activity(brain::Brain& brain, const std::string& request_id, const std::optional<std::string>& error);

void remember_call_root(brain::Brain& brain, const std::string& request_id, std::string root);
// The arguments with `root` set to the folder of the grant that covered
// the call (not for "ide_agent_stop").
boost::json::value apply_call_root(brain::Brain& brain, const std::string& request_id, std::string_view tool,
                                   boost::json::value args);
void mark_call_preapproved(brain::Brain& brain, const std::string& request_id);
bool take_call_preapproved(brain::Brain& brain, const std::string& request_id);

rt::CancelToken register_running_request(brain::Brain& brain, const std::string& request_id);
void forget_running_request(brain::Brain& brain, const std::string& request_id);
void cancel_running_request(brain::Brain& brain, const std::string& request_id);

void register_web_grant_commands(ui::CommandTable& table);

}  // namespace cvn::cloud
