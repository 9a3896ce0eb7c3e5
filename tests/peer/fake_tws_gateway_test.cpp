// Tests of the fake gateway itself where a fault of the fake would hide a fault of a client: the
// version it negotiates, how it reads a placeOrder's layout, and that bad input from a client ends
// only that client's connection. Everything the fake writes is checked by the @stoqey/ib peer test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "support/fake_tws_gateway.h"
#include "support/paths.h"

namespace vantorel::test {
namespace {

// One field per line, as saved from what @stoqey/ib sent for a LMT order.
tws::Fields read_fields(const std::string& fixture) {
  std::istringstream in(read_fixture(fixture));
  tws::Fields fields;
  for (std::string line; std::getline(in, line);) fields.push_back(line);
  return fields;
}

TEST(FakeTwsPlaceOrderLayout, ReadsExactlyTheFieldsOfEachVersionAndNamesWhatIsWrong) {
  struct Case {
    int version;
    const char* fixture;
    std::size_t count;
  };
  for (const Case& c : {Case{176, "ibkr/tws_place_order_lmt_176.fields", 115},
                        Case{127, "ibkr/tws_place_order_lmt_127.fields", 103}}) {
    SCOPED_TRACE(c.version);
    const tws::Fields fields = read_fields(c.fixture);
    const tws::PlacedOrder order = tws::decode_place_order(c.version, fields);
    EXPECT_EQ(order.layout_error, "");
    EXPECT_EQ(order.field_count, c.count);
    EXPECT_EQ(order.order_id, "102");
    EXPECT_EQ(order.symbol, "AAPL");
    EXPECT_EQ(order.sec_type, "STK");
    EXPECT_EQ(order.exchange, "SMART");
    EXPECT_EQ(order.currency, "USD");
    EXPECT_EQ(order.action, "SELL");
    EXPECT_EQ(order.total_quantity, "5");
    EXPECT_EQ(order.order_type, "LMT");
    EXPECT_EQ(order.lmt_price, "187.25");
    EXPECT_EQ(order.aux_price, "");
    EXPECT_EQ(order.tif, "GTC");
    EXPECT_EQ(order.account, "DU1234567");
    EXPECT_EQ(order.transmit, "1");

    tws::Fields shorter = fields;
    shorter.pop_back();
    EXPECT_NE(tws::decode_place_order(c.version, shorter).layout_error.find("missing field"), std::string::npos);
    tws::Fields longer = fields;
    longer.push_back("");
    EXPECT_EQ(tws::decode_place_order(c.version, longer).layout_error, "1 fields left over");
    // Read at the other version, the same list does not fit.
    EXPECT_NE(tws::decode_place_order(c.version == 176 ? 127 : 176, fields).layout_error, "");
  }
}

TEST(FakeTwsPlaceOrderLayout, ACountThatIsNotANumberIsReportedNotTrusted) {
  tws::Fields fields = read_fields("ibkr/tws_place_order_lmt_176.fields");
  fields[4] = "BAG";
  fields.insert(fields.begin() + 35, "x");  // the combo leg count follows "hidden"
  EXPECT_EQ(tws::decode_place_order(176, fields).layout_error, "not a count in comboLegs count: \"x\"");
}

// A bare TWS API client speaking just enough of the protocol to probe the fake.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect";
  }
  ~RawClient() { ::close(fd_); }

  void send_bytes(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void hello(const std::string& range) {
    const auto n = static_cast<std::uint32_t>(range.size());
    send_bytes(std::string("API\0", 4) + std::string{0, 0, static_cast<char>(n >> 8), static_cast<char>(n)} + range);
  }
  void send_fields(const tws::Fields& fields) { send_bytes(tws::frame(fields)); }
  // errno of the last read that failed; 0 when it failed because the stream ended.
  int last_error() const { return last_error_; }
  // The next message, or nullopt when the fake closed the connection (or went silent for 10 s).
  std::optional<tws::Fields> read() {
    char prefix[4];
    if (!read_exact(prefix, 4)) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(prefix);
    std::string payload((std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3], '\0');
    if (!read_exact(payload.data(), payload.size())) return std::nullopt;
    return tws::split_fields(payload);
  }
  // Reads until a message whose first fields are `head`; nullopt when the connection ends first.
  std::optional<tws::Fields> read_until(const tws::Fields& head) {
    for (auto m = read(); m; m = read()) {
      if (m->size() >= head.size() && std::equal(head.begin(), head.end(), m->begin())) return m;
    }
    return std::nullopt;
  }

 private:
  bool read_exact(char* out, std::size_t n) {
    while (n > 0) {
      const ssize_t got = ::recv(fd_, out, n, 0);
      if (got <= 0) {
        last_error_ = got < 0 ? errno : 0;
        return false;
      }
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  int fd_ = -1;
  int last_error_ = 0;
};

TEST(FakeTwsGateway, NegotiatesTheHighestVersionBothSideSupport) {
  struct Case {
    int server;
    const char* client_range;
    std::optional<std::string> answered;  // nullopt: the fake closes the connection
  };
  for (const Case& c : {Case{176, "v100..176", "176"}, Case{176, "v100..150", "150"},
                        Case{127, "v100..176 +PACEAPI", "127"}, Case{127, "v130..176", std::nullopt},
                        Case{176, "garbage", std::nullopt}}) {
    SCOPED_TRACE(c.client_range);
    FakeTwsGateway gateway(default_fake_tws_script(), c.server);
    RawClient client(gateway.port());
    client.hello(c.client_range);
    const auto hello = client.read();
    if (c.answered) {
      ASSERT_TRUE(hello);
      EXPECT_EQ((*hello)[0], *c.answered);
    } else {
      EXPECT_FALSE(hello);
    }
  }
}

TEST(FakeTwsGateway, HandshakeFaultsEndTheStreamTheWayTheyName) {
  struct Case {
    HandshakeFault fault;
    int error;  // errno the client's read ends with; 0: the stream ended
  };
  for (const Case& c : {Case{HandshakeFault::kClose, 0}, Case{HandshakeFault::kReset, ECONNRESET}}) {
    FakeTwsGateway gateway;
    gateway.set_handshake_fault(c.fault);
    RawClient client(gateway.port());
    client.hello("v100..176");
    EXPECT_FALSE(client.read());
    EXPECT_EQ(client.last_error(), c.error);
  }
}

TEST(FakeTwsGateway, BadInputFromOneClientEndsOnlyThatConnection) {
  FakeTwsGateway gateway;
  RawClient bad(gateway.port());
  bad.hello("v100..176");
  ASSERT_TRUE(bad.read());
  bad.send_bytes(std::string("\x7f\xff\xff\xff", 4));
  EXPECT_FALSE(bad.read());
  ASSERT_FALSE(gateway.protocol_errors().empty());
  EXPECT_NE(gateway.protocol_errors().front().find("frame length"), std::string::npos);

  RawClient good(gateway.port());
  good.hello("v100..176");
  ASSERT_TRUE(good.read());
  good.send_fields({"71", "2", "3", ""});
  const auto next_id = good.read_until({"9"});
  ASSERT_TRUE(next_id);
  EXPECT_EQ((*next_id)[2], "101");
}

TEST(FakeTwsGateway, APlaceOrderOfTheWrongLayoutIsAnsweredWithErrorNamingTheProblem) {
  FakeTwsGateway gateway;
  RawClient client(gateway.port());
  client.hello("v100..176");
  ASSERT_TRUE(client.read());
  client.send_fields({"71", "2", "3", ""});
  ASSERT_TRUE(client.read_until({"9"}));
  tws::Fields fields = read_fields("ibkr/tws_place_order_lmt_176.fields");
  fields.push_back("extra");
  client.send_fields(fields);
  const auto error = client.read_until({"4", "2", "102"});
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)[2], "102");
  EXPECT_EQ((*error)[3], "320");
  EXPECT_NE((*error)[4].find("1 fields left over"), std::string::npos);
  ASSERT_EQ(gateway.placed_orders().size(), 1u);
  EXPECT_FALSE(gateway.order_status_of(102));
}

}  // namespace
}  // namespace vantorel::test
