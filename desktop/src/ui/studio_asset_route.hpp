#pragma once
// The studio's route behind the `pw` scheme's /studio-asset/ paths.
#include <functional>
#include <string>

#include "platform/host/host.hpp"

namespace cvn::ui {

// The studio's asset route, registered by the studio as an application-wide
// state; it runs on the blocking pool and answers the responder itself.
struct StudioAssetRoute {
  std::function<void(host::Host&, const std::string& webview_label, host::SchemeRequest, host::SchemeResponder)>
      serve;
};

}  // namespace cvn::ui
