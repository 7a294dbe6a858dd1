#include "platform/host/net_error.hpp"

namespace cvn::host {
namespace {

// Chromium's numbers.
constexpr int kFailed = -2;
constexpr int kAborted = -3;
constexpr int kFileNotFound = -6;
constexpr int kConnectionClosed = -100;
constexpr int kConnectionRefused = -102;
constexpr int kConnectionFailed = -104;
constexpr int kNameNotResolved = -105;
constexpr int kInternetDisconnected = -106;
constexpr int kSslProtocolError = -107;
constexpr int kAddressUnreachable = -109;
constexpr int kConnectionTimedOut = -118;
constexpr int kNameResolutionFailed = -137;
constexpr int kCertCommonNameInvalid = -200;
constexpr int kCertDateInvalid = -201;
constexpr int kCertAuthorityInvalid = -202;
constexpr int kCertRevoked = -206;
constexpr int kCertInvalid = -207;
constexpr int kCertWeakSignature = -208;
constexpr int kInvalidUrl = -300;
constexpr int kDisallowedUrlScheme = -301;
constexpr int kUnknownUrlScheme = -302;

}  // namespace

int chromium_net_error(std::string_view domain, int code) {
  if (domain == "g-io-error-quark") {
    switch (code) {
      case 39: return kConnectionRefused;     // G_IO_ERROR_CONNECTION_REFUSED
      case 24: return kConnectionTimedOut;    // G_IO_ERROR_TIMED_OUT
      case 19: return kAborted;               // G_IO_ERROR_CANCELLED
      case 37: return kAddressUnreachable;    // G_IO_ERROR_HOST_UNREACHABLE
      case 38: return kInternetDisconnected;  // G_IO_ERROR_NETWORK_UNREACHABLE
      case 44: return kConnectionClosed;      // G_IO_ERROR_CONNECTION_CLOSED
      case 1: return kFileNotFound;           // G_IO_ERROR_NOT_FOUND
      default: return kFailed;
    }
  }
  if (domain == "g-resolver-error-quark") {
    return code == 1 ? kNameResolutionFailed : kNameNotResolved;  // 1: temporary failure
  }
  if (domain == "g-tls-error-quark") {
    return code == 2 ? kCertInvalid : kSslProtocolError;  // 2: G_TLS_ERROR_BAD_CERTIFICATE
  }
  if (domain == "WebKitNetworkError") {
    switch (code) {
      case 302: return kAborted;              // cancelled
      case 303: return kFileNotFound;         // file does not exist
      case 301: return kUnknownUrlScheme;     // unknown protocol
      case 300: return kConnectionFailed;     // transport
      default: return kFailed;
    }
  }
  if (domain == "WebKitPolicyError") {
    switch (code) {
      case 101: return kInvalidUrl;           // cannot show URI
      case 103: return kDisallowedUrlScheme;  // cannot use restricted port
      default: return kFailed;
    }
  }
  return kFailed;
}

int chromium_cert_error(unsigned flags) {
  if (flags & (1u << 0)) return kCertAuthorityInvalid;  // unknown CA
  if (flags & (1u << 1)) return kCertCommonNameInvalid;  // bad identity
  if (flags & ((1u << 2) | (1u << 3))) return kCertDateInvalid;  // not yet valid, expired
  if (flags & (1u << 4)) return kCertRevoked;
  if (flags & (1u << 5)) return kCertWeakSignature;  // insecure
  return kCertInvalid;
}

}  // namespace cvn::host
