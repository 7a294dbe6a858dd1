#include "cvn-retrieval/worker_messages.hpp"

#include "common/json.hpp"

namespace cvn::retrieval {

namespace bj = boost::json;

namespace {

std::string line_of(const bj::value& v) { return json::dump(v) + "\n"; }

}  // namespace

std::string request_line(const WorkerRequest& request) { return line_of(write_record(request)); }

std::string reply_line(const WorkerReply& reply) { return line_of(write_record(reply)); }

std::string frame_limit_line() { return line_of(bj::object{{"requestId", 0}, {"error", kFrameLimit}}); }

std::string ready_line() {
  return line_of(bj::object{{"ready", true}, {"sdkVersion", kNativeSdkVersion}, {"capabilities", bj::array{"text"}}});
}

std::string load_failure_line(std::string_view error) { return line_of(bj::object{{"ready", false}, {"error", error}}); }

Result<WorkerRequest> read_request_line(std::string_view line) { return read_record_text<WorkerRequest>(line); }

Result<WorkerReply> read_reply_line(std::string_view line) { return read_record_text<WorkerReply>(line); }

}  // namespace cvn::retrieval
