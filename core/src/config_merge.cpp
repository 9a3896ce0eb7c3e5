/*
 * Lays one instance's settings edits over the config file as it stands now, after putting a copy
 * of that file aside. A save settles on a target path and, when a file is there, loads it, copies
 * it, and merges the caller's edits into the loaded record; the outcome is then written and handed
 * back. The copy has to succeed before the target is written, so a failed copy ends the save with
 * the file untouched.
 */
#include "config_merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "util/atomic_file.h"

namespace vantorel {

namespace {

std::string system_text(int error) { return std::system_category().message(error); }

}  // namespace

namespace {

// `from` copied to `to` whole, through a temporary file, so a copy is never seen half written.
tl::expected<void, std::string> copy_file_whole(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(system_text(errno));
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal arriving before any data was read is not a failure, so the read is simply tried
      // again.
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself and so lose the reason for the failed read.
      const int error = errno;
      ::close(fd);
      return tl::unexpected(system_text(error));
    }
    if (got == 0) break;
    // Only the bytes just read count, as the rest of the buffer may be left from the round before:
    // a 20000-byte file can arrive as 16384 and then 3616.
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return replace_file(to, bytes);
}

// "<name>.invalid-20260314T093000Z", with "-2", "-3"... when a copy of that second exists.
std::filesystem::path invalid_copy_path(const std::filesystem::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // UTC, to match the Z in the stamp, and the reentrant form, since saves may run on several
  // threads.
  gmtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
  const std::string base = fmt::format("{}.invalid-{}", path.filename().string(), stamp);
  std::filesystem::path candidate = path.parent_path() / base;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(candidate, ec); ++n) {
    // Built from base each time, not from the last candidate, so a third copy ends in "-3" and not
    // in "-2-3".
    candidate = path.parent_path() / fmt::format("{}-{}", base, n);
  }
  return candidate;
}

}  // namespace

Config with_changes(const Config& before, const Config& after, Config on_disk) {
  const auto take = [](const auto& old_value, const auto& new_value, auto& target) {
    // The file's value is not compared, only the caller's two. With refresh_ms 100 before and
    // after, a 250 in the file stays; with 100 before and 200 after, the file gets 200. An
    // optional the caller cleared differs too, so it is cleared in the result.
    if (!(old_value == new_value)) target = new_value;
  };
  take(before.broker.broker_type, after.broker.broker_type, on_disk.broker.broker_type);
  take(before.broker.base_url, after.broker.base_url, on_disk.broker.base_url);
  take(before.broker.gateway_address, after.broker.gateway_address, on_disk.broker.gateway_address);
  take(before.broker.client_id, after.broker.client_id, on_disk.broker.client_id);
  take(before.account.id, after.account.id, on_disk.account.id);
  take(before.account.allow_live, after.account.allow_live, on_disk.account.allow_live);
  take(before.tui.refresh_ms, after.tui.refresh_ms, on_disk.tui.refresh_ms);
  take(before.tui.debug_log, after.tui.debug_log, on_disk.tui.debug_log);
  take(before.risk.max_order_shares, after.risk.max_order_shares, on_disk.risk.max_order_shares);
  take(before.risk.max_order_value, after.risk.max_order_value, on_disk.risk.max_order_value);
  take(before.risk.price_band_percent, after.risk.price_band_percent, on_disk.risk.price_band_percent);
  take(before.risk.max_day_loss, after.risk.max_day_loss, on_disk.risk.max_day_loss);
  take(before.risk.max_quote_age_seconds, after.risk.max_quote_age_seconds,
       on_disk.risk.max_quote_age_seconds);
  take(before.risk.duplicate_window_seconds, after.risk.duplicate_window_seconds,
       on_disk.risk.duplicate_window_seconds);
  take(before.risk.allow_delayed_quotes, after.risk.allow_delayed_quotes, on_disk.risk.allow_delayed_quotes);
  take(before.hotkeys, after.hotkeys, on_disk.hotkeys);
  take(before.theme, after.theme, on_disk.theme);
  take(before.alerts, after.alerts, on_disk.alerts);
  take(before.market_view.min_print_size, after.market_view.min_print_size, on_disk.market_view.min_print_size);
  take(before.market_view.large_print_size, after.market_view.large_print_size,
       on_disk.market_view.large_print_size);
  // Never written; the record held after a save has none either.
  on_disk.broker.username.reset();
  on_disk.broker.password.reset();
  return on_disk;
}

Result<Config> save_config_changes(const Config& before, const Config& after,
                                   const std::filesystem::path& path) {
  std::filesystem::path target = path;
  if (target.empty()) {
    auto default_path = default_config_path();
    if (!default_path) return fail(default_path.error());
    target = *default_path;
  }
  // Stands as the result when there is no record to merge into: no file found, or one that does
  // not load.
  Config written = after;
  written.broker.username.reset();
  written.broker.password.reset();
  struct stat metadata {};
  if (::stat(target.c_str(), &metadata) == 0) {
    auto on_disk = Config::load(target);
    // A file that loads shares one ".bak" name across saves, so that copy shows the file as it was
    // before the latest one. A file that does not load gets a stamped name, which keeps earlier
    // invalid copies apart.
    const std::filesystem::path copy =
        on_disk ? std::filesystem::path(target.string() + ".bak") : invalid_copy_path(target);
    if (auto kept = copy_file_whole(target, copy); !kept) {
      return fail(Error::config(
          fmt::format("Failed to keep a copy of {}: {}", target.string(), kept.error())));
    }
    if (on_disk) written = with_changes(before, after, std::move(*on_disk));
  }
  // Saves to the resolved target, not to `path`, so the file written is the one that was loaded
  // and copied.
  if (auto saved = written.save(target); !saved) return fail(saved.error());
  return written;
}

}  // namespace vantorel
