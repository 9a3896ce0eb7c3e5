// CredentialStore: where get_config and save_config read and write the broker user name and
// password. The default is the desktop secret store (credentials.h); tests give their own. Calls
// block (D-Bus, possibly an unlock prompt); implementations must be safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "credentials.h"
#include "error.h"

namespace vantorel::gui {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Both secrets, or the store's error (texts of load_credentials).
  virtual Result<Credentials> load() = 0;
  // Stores the user name and, when given, the password; without a password the stored one stays as
  // it is. Errors: the texts of save_credentials.
  virtual Result<void> save(const std::string& username,
                            const std::optional<std::string>& password) = 0;
};

// The freedesktop Secret Service through load_credentials / save_credentials.
std::shared_ptr<CredentialStore> secret_service_credential_store();

}  // namespace vantorel::gui
