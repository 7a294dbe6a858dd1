#include "brain/ravik/cloud_token.hpp"

#include "brain/brain.hpp"
#include "brain/ravik/client.hpp"
#include "store/shortcuts.hpp"

namespace cvn::ravik {

Result<std::string> get_cloud_link_token(brain::Brain& brain) {
  const auto session = store::read_cloud_session(brain.store());
  const auto* token = session ? session->if_contains("accessToken") : nullptr;
  if (!token || !token->is_string()) return fail("Not signed in to the cloud.");
  if (is_cloud_token_stale(*session, ravik_client(brain).clock->wall_ms())) return fail(std::string(kTokenNeedsRenewal));
  return std::string(token->get_string());
}

}  // namespace cvn::ravik
