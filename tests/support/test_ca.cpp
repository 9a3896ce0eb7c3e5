#include "support/test_ca.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace vantorel::test {

namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("test CA: command failed: " + command);
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

constexpr const char* kConfig =
    "[req]\n"
    "distinguished_name = dn\n"
    "prompt = no\n"
    "[dn]\n"
    "CN = vantorel test CA\n"
    "[ca_ext]\n"
    "basicConstraints = critical,CA:TRUE\n"
    "keyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n";

constexpr const char* kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void make_server_certificate(const TempDir& dir, const std::string& name,
                             const std::string& subject_alt_names) {
  const auto ext = dir / (name + ".ext");
  write_file(ext, "basicConstraints = CA:FALSE\n"
                  "keyUsage = critical,digitalSignature\n"
                  "extendedKeyUsage = serverAuth\n"
                  "subjectAltName = " + subject_alt_names + "\n");
  run("openssl req -new -config " + quoted(dir / "ca.cnf") + kNewKey + " -keyout " +
      quoted(dir / (name + ".key")) + " -out " + quoted(dir / (name + ".csr")) + " -subj /CN=" +
      name);
  run("openssl x509 -req -in " + quoted(dir / (name + ".csr")) + " -CA " +
      quoted(dir / "ca.crt") + " -CAkey " + quoted(dir / "ca.key") + " -CAcreateserial -days 3650" +
      " -extfile " + quoted(ext) + " -out " + quoted(dir / (name + ".crt")));
}

}  // namespace

const TestCertificates& test_certificates() {
  // Kept for the life of the process so the files outlive every server and client using them.
  static const auto dir = std::make_unique<TempDir>();
  static const TestCertificates certificates = [] {
    const TempDir& d = *dir;
    write_file(d / "ca.cnf", kConfig);
    run("openssl req -x509 -config " + quoted(d / "ca.cnf") + " -extensions ca_ext" + kNewKey +
        " -keyout " + quoted(d / "ca.key") + " -out " + quoted(d / "ca.crt") + " -days 3650");
    make_server_certificate(d, "localhost", "IP:127.0.0.1, IP:::1, DNS:localhost");
    make_server_certificate(d, "other.invalid", "DNS:other.invalid");
    return TestCertificates{d / "ca.crt", d / "localhost.crt", d / "localhost.key",
                            d / "other.invalid.crt", d / "other.invalid.key"};
  }();
  return certificates;
}

}  // namespace vantorel::test
