// A certificate authority of the tests and server certificates it signed, for HTTPS and WSS
// servers on loopback. Clients trust it when SSL_CERT_FILE names ca_cert (ScopedEnv). Safe from
// any thread: the files are made once per process, on first use, and removed at exit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::test {

struct TestCertificates {
  std::filesystem::path ca_cert;  // PEM; the only certificate in the file
  // For 127.0.0.1, ::1 and localhost.
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
  // Signed by the same CA for the name "other.invalid" only: a loopback client must refuse it.
  std::filesystem::path other_host_cert;
  std::filesystem::path other_host_key;
};

// Made by tests/support/make-test-ca (the openssl command), which other programs of the tests (the
// end-to-end run, the simulated platform) can run themselves; throws std::runtime_error when it
// fails.
const TestCertificates& test_certificates();

// The trust cases every TLS client is checked against: a server certificate, the bundle named by
// SSL_CERT_FILE (absent: the system store), and whether a verifying client must accept it.
struct TlsTrustCase {
  const char* name;
  std::filesystem::path cert, key;
  std::optional<std::string> bundle;
  bool trusted;
};
const std::vector<TlsTrustCase>& tls_trust_cases();

}  // namespace vantorel::test
