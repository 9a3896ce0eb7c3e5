#include "credential_migration.h"

#include <optional>
#include <string>
#include <utility>

#include "credentials.h"
#include "util/utf8.h"

namespace vantorel {

void migrate_credentials(Config& config, const std::filesystem::path& path) {
  // Out of the record first: whatever happens below, the held configuration carries no secrets.
  std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
  std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
  if (!username || !password || username->empty() || password->empty()) return;

  if (!save_credentials(*username, *password)) return;

  // Saving the record rewrites the file without the two keys. A failure leaves them in the file,
  // to be moved again at the next start.
  const std::filesystem::path target = utf8::is_valid(path.native()) ? path : std::filesystem::path();
  (void)config.save(target);
}

}  // namespace vantorel
