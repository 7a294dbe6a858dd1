#pragma once
// The `retrieval_op` command of the program's own windows (status, search,
// embedding, sources, sharing, transcripts, embedding configuration and the
// local model) and `studio_asset_delete`.
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"

namespace cvn::brain {
class Brain;
}
namespace cvn::host {
class Host;
}
namespace cvn::ui {
class CommandTable;
}

namespace cvn::retrieval {

inline constexpr std::string_view kUntrustedWindow = "Memory controls require a trusted app window.";
inline constexpr std::string_view kBrainNotReady = "The brain is not ready.";
inline constexpr std::string_view kUnknownOperation = "Unknown memory operation.";

// One operation by name, with the personal space and a clone of the shared
// embedding token in the task scope.
boost::asio::awaitable<Result<boost::json::value>> handle_memory_operation(std::shared_ptr<brain::Brain> brain,
                                                                           host::Host* host, std::string op,
                                                                           boost::json::value payload);

// retrieval_op and studio_asset_delete.
void register_retrieval_commands(ui::CommandTable& table);

}  // namespace cvn::retrieval
