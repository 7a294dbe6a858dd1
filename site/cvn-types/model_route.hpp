// The question to Ravik which of the candidate models should serve a turn,
// and the body that starts linking this computer to the cloud account.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/record.hpp"

namespace cvn::types {

enum class RouteKind : std::uint8_t { api = 0, coding_assistant = 1, local = 2 };
enum class RouteTier : std::uint8_t { frontier = 0, mid = 1, small = 2, local = 3, assistant = 4 };

constexpr auto record_enum(RouteKind) {
    return cvn::enum_names<RouteKind>(
        {{RouteKind::api, "api"}, {RouteKind::coding_assistant, "coding_assistant"}, {RouteKind::local, "local"}});
}
constexpr auto record_enum(RouteTier) {
    return cvn::enum_names<RouteTier>({{RouteTier::frontier, "frontier"},
                                       {RouteTier::mid, "mid"},
                                       {RouteTier::small, "small"},
                                       {RouteTier::local, "local"},
                                       {RouteTier::assistant, "assistant"}});
}

struct RouteCandidate {
    std::string id;
    RouteKind kind = RouteKind::api;
    RouteTier tier = RouteTier::frontier;

    static constexpr auto record() {
        return cvn::record<RouteCandidate>("RouteCandidate", cvn::field("id", &RouteCandidate::id, cvn::required),
                                           cvn::field("kind", &RouteCandidate::kind, cvn::required),
                                           cvn::field("tier", &RouteCandidate::tier, cvn::required));
    }
};

struct ModelRouteRequest {
    std::string task;
    std::vector<RouteCandidate> candidates;
    std::uint64_t image_count = 0;
    bool app_tools = false;
    bool long_context = false;

    static constexpr auto record() {
        return cvn::record<ModelRouteRequest>(
            "ModelRouteRequest", cvn::field("task", &ModelRouteRequest::task, cvn::required),
            cvn::field("candidates", &ModelRouteRequest::candidates, cvn::required),
            cvn::field("image_count", &ModelRouteRequest::image_count, cvn::required),
            cvn::field("app_tools", &ModelRouteRequest::app_tools, cvn::required),
            cvn::field("long_context", &ModelRouteRequest::long_context, cvn::required));
    }
};

struct DeviceLinkStart {
    std::string name;
    std::string os;
    std::string app_version;

    static constexpr auto record() {
        return cvn::record<DeviceLinkStart>("DeviceLinkStart", cvn::field("name", &DeviceLinkStart::name, cvn::required),
                                            cvn::field("os", &DeviceLinkStart::os, cvn::required),
                                            cvn::field("app_version", &DeviceLinkStart::app_version, cvn::required));
    }
};

// True when the request may be sent to Ravik.
bool validate_model_route_request(const ModelRouteRequest& request);

}  // namespace cvn::types
