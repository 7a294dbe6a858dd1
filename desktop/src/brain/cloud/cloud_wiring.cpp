// Where the cloud link's per-connection work meets the modules that do it:
// one line per filled slot of DeviceLinkHooks. A slot without a line keeps
// its not-built default.
#include "brain/cloud/device_socket.hpp"
#include "brain/cloud/site_link.hpp"

namespace cvn::cloud {

DeviceLinkHooks initial_hooks(std::type_identity<DeviceLinkHooks>) {
  DeviceLinkHooks h;
  h.publish_site_models = publish_site_models;
  return h;
}

}  // namespace cvn::cloud
