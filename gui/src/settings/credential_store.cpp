#include "settings/credential_store.h"

#include <fmt/format.h>

namespace vantorel::gui {

namespace {

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  Result<Credentials> load() override { return load_credentials(); }

  Result<void> save(const std::string& username,
                    const std::optional<std::string>& password) override {
    if (password) return save_credentials(username, *password);
    // Only the user name entry is written: the stored password is never read back into memory.
    auto written = get_entry("username").and_then([&](const CredentialEntry& entry) {
      return entry.set_password(username);
    });
    if (!written) {
      return fail(Error::config(
          fmt::format("Failed to save username to keyring: {}", written.error().description)));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_credential_store() {
  return std::make_shared<SecretServiceCredentialStore>();
}

}  // namespace vantorel::gui
