#pragma once
// Failed loads are reported with network error codes in the Chromium
// numbering (-105 name not resolved, -102 refused, -200..-299 certificates),
// which the error pages read. The engine reports GLib errors; this maps them
// by error domain name and code, so the table needs no toolkit header.
#include <string_view>

namespace cvn::host {

// Domains as GLib names them: "g-io-error-quark", "g-resolver-error-quark",
// "g-tls-error-quark", "WebKitNetworkError", "WebKitPolicyError".
int chromium_net_error(std::string_view domain, int code);

// TLS certificate problems by GTlsCertificateFlags bits.
int chromium_cert_error(unsigned flags);

}  // namespace cvn::host
