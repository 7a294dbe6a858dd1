#pragma once
// The hosted model clients the program ships, entered once at start into the
// process-wide client table that every model call goes through.

namespace cvn::providers {

void register_hosted_provider_clients();

}  // namespace cvn::providers
