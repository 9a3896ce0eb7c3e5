// The broker user name and password in the desktop secret store (freedesktop Secret Service over
// the D-Bus session bus, through libsecret). Every call is blocking: it talks to the store over
// D-Bus and an unlock may show a desktop prompt and wait for the trader. Run these on worker
// threads, never on the window's thread. Safe to call from several threads at once: each call opens
// its own Secret Service proxy and shares no state with other calls.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "error.h"

namespace vantorel {

// What went wrong in the store, classified so that callers can give the trader the right hint.
struct StoreError {
  enum class Kind {
    NoEntry,          // nothing matches the entry
    NoStorageAccess,  // the store refused: locked, unlock prompt dismissed, no result
    Ambiguous,        // more than one item matches the entry
    BadEncoding,      // the stored secret is not UTF-8 text
    PlatformFailure,  // no Secret Service on the bus, D-Bus or protocol errors
  };
  Kind kind;
  // The store's own description (or ours where the store reports nothing, e.g. no match).
  std::string description;
};

// A handle on one entry under the service "vantorel". Holds only the entry name: making one
// touches nothing; the store is contacted when it is read or written.
//
// Layout of the item in the store: attributes service="vantorel", username=<entry name>,
// target="default", application="vantorel"; label "<name>@vantorel:default (vantorel credential
// store)"; secret content type "text/plain". Lookup matches service+username+target over all
// collections, then service+username in the default collection alone (items written without a
// target). New items go into the default collection, which is created when missing.
class CredentialEntry {
 public:
  explicit CredentialEntry(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // The secret as UTF-8 text (an empty secret is returned as it is).
  tl::expected<std::string, StoreError> get_password() const;
  // Replaces the secret of the one matching item, or creates the item when none matches. Several
  // matches fail with Ambiguous and change nothing.
  tl::expected<void, StoreError> set_password(std::string_view secret) const;

 private:
  std::string name_;
};

// A handle on the entry `name` ("username" or "password") under the service "vantorel". Fails
// only for an empty name.
tl::expected<CredentialEntry, StoreError> get_entry(std::string_view name);

struct Credentials {
  std::string username;
  std::string password;

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// Reads both secrets. Errors (Config), never containing a secret:
//   "Failed to load credentials: {store error} — {hint}" when the user name cannot be read, the
//     hint telling the trader what to do (no credentials saved / keyring locked or missing / keyring
//     service not running);
//   "Failed to load password from keyring: {store error}" when the password cannot be read.
Result<Credentials> load_credentials();

// Stores the user name, then the password. Errors (Config): "Failed to save username to keyring:
// {store error}", "Failed to save password to keyring: {store error}" (the user name then stays
// stored). Nothing is read back.
Result<void> save_credentials(const std::string& username, const std::string& password);

}  // namespace vantorel
