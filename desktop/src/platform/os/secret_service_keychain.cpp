// The keychain over libsecret. Each call is a synchronous Secret Service
// request; nothing here is shared between calls except the constant schema.
#include <libsecret/secret.h>

#include "platform/os/keychain.hpp"

namespace cvn::os {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.corvane.os.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

std::string take_error(GError* error, const char* what) {
  std::string sentence = std::string("The keychain could not ") + what + ": " +
                         (error && error->message ? error->message : "unknown error");
  if (error) g_error_free(error);
  return sentence;
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::string>> get(const std::string& key) override {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                               "account", key.c_str(), nullptr);
    if (error) return fail(take_error(error, "read an entry"));
    if (!value) return std::optional<std::string>();
    std::string out(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }

  Status set(const std::string& key, const std::string& value) override {
    GError* error = nullptr;
    const std::string label = service_ + ": " + key;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.c_str(), nullptr, &error, "service",
                                                 service_.c_str(), "account", key.c_str(), nullptr);
    if (error || !stored) return fail(take_error(error, "store an entry"));
    return ok();
  }

  Status remove(const std::string& key) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                               key.c_str(), nullptr);
    if (error) return fail(take_error(error, "remove an entry"));
    return ok();
  }

 private:
  std::string service_;
};

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain(std::string service) {
  return std::make_shared<SecretServiceKeychain>(std::move(service));
}

}  // namespace cvn::os
