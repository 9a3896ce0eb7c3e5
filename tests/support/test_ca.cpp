/*
 * Generates the test certificates by running a shell command on first use, then hands out their
 * paths and a table of trust cases built on them. Both results are function-local statics, so
 * later calls return the same objects.
 */
#include "support/test_ca.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace vantorel::test {

const TestCertificates& test_certificates() {
  // Kept for the life of the process so the files outlive every server and client using them.
  static const auto dir = std::make_unique<TempDir>();
  // If the command fails, the exception leaves this static uninitialised, and the next call runs
  // the command again in the same directory.
  static const TestCertificates certificates = [] {
    // The single quotes keep a path with spaces as one shell word.
    const std::string command = std::string("'") + VANTOREL_SOURCE_DIR +
                                "/tests/support/make-test-ca' '" + dir->path().string() + "'";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("test CA: command failed: " + command);
    const TempDir& d = *dir;
    return TestCertificates{d / "ca.crt", d / "localhost.crt", d / "localhost.key",
                            d / "other.invalid.crt", d / "other.invalid.key"};
  }();
  return certificates;
}

const std::vector<TlsTrustCase>& tls_trust_cases() {
  static const std::vector<TlsTrustCase> cases = [] {
    const auto& certificates = test_certificates();
    // The first row is the accepted baseline; the second changes only the certificate and key, the
    // third only the bundle.
    return std::vector<TlsTrustCase>{
        {"certificate for 127.0.0.1 from the trusted test CA", certificates.server_cert,
         certificates.server_key, certificates.ca_cert.string(), true},
        {"certificate of another host name", certificates.other_host_cert,
         certificates.other_host_key, certificates.ca_cert.string(), false},
        {"test CA unknown to the system store", certificates.server_cert, certificates.server_key,
         std::nullopt, false},
    };
  }();
  return cases;
}

}  // namespace vantorel::test
