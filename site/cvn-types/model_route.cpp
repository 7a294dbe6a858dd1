#include "cvn-types/model_route.hpp"

#include <set>
#include <string_view>

#include "cvn-types/words.hpp"

namespace cvn::types {
namespace {

// Whether a candidate of this kind can take a turn with these needs.
bool can_take_turn(RouteKind kind, const ModelRouteRequest& r) {
    switch (kind) {
        case RouteKind::api:
            return true;
        case RouteKind::coding_assistant:
            return r.image_count == 0 && !r.app_tools;
        case RouteKind::local:
            return r.image_count == 0 && !r.app_tools && !r.long_context;
    }
    return false;
}

}  // namespace

bool validate_model_route_request(const ModelRouteRequest& request) {
    if (trim_white_space(request.task).empty() || request.task.size() > 6000) return false;
    if (request.candidates.size() < 2 || request.candidates.size() > 24) return false;
    std::set<std::string_view> ids;
    for (const auto& c : request.candidates) {
        if (c.id.empty() || c.id.size() > 200 || has_control_char(c.id)) return false;
        if (!ids.insert(c.id).second) return false;
    }
    for (const auto& c : request.candidates)
        if (!can_take_turn(c.kind, request)) return false;
    return true;
}

}  // namespace cvn::types
