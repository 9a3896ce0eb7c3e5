// fake-tws-gateway: the loopback fake TWS / IB Gateway of tests/support as a program, for tests
// that drive a client in another process (the @stoqey/ib peer test, the end-to-end tests).
// Prints the port it listens on as the first line of standard output, then reads commands from
// standard input, one per line, until "quit" or the end of input. Single-threaded main; the fake
// answers on its own threads.
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "support/fake_tws_gateway.h"

namespace {

using vantorel::test::FakeTwsGateway;
using vantorel::test::FakeTwsScript;
using vantorel::test::MalformedFrame;
using vantorel::test::TwsRequest;
namespace tws = vantorel::test::tws;

// One text serves --help on standard output and, after an error message, a bad command line on
// standard error. It is kept by hand beside the two parsers it describes, the option loop in main
// and the branches of run_command, so a new option or command has to be added in both places.
constexpr const char* kUsage = R"(usage: fake-tws-gateway [options]
  --port N               port on 127.0.0.1 (default 0: the system picks; printed first)
  --server-version N     highest server version to negotiate (default 176; e.g. 127 for an old one)
  --scenario NAME        default | live (one account U1234567) | no-accounts | empty (no positions,
                         orders or summary)
  --accounts TEXT        managed-accounts text sent as is (e.g. "DU1,DU2,")
  --next-valid-id N      first order id the gateway hands out
  --fill-market-orders   report placed MKT orders Filled at once
  --answer-delay-ms N    wait this long before every answer
  --refuse-client-id N   answer start-API with this client id with error 326 (repeatable)
  --handshake-fault F    close | reset | silent: what a client's handshake gets instead of an answer
  --record FILE          append every decoded request to FILE as one JSON object per line
  --delayed-data         the account has delayed market data only (market data type 3)
  --walk-log FILE        append each walk tick to FILE: symbol bid ask epoch-microseconds
commands on standard input, one per line:
  fill ID QTY PRICE | status ID STATUS FILLED REMAINING AVG_PRICE | pnl DAILY UNREALIZED REALIZED
  error ID CODE TEXT... | drop | delay MS | refuse CLIENT_ID | quit
  malformed huge-length|missing-nul|non-numeric|truncated-message|unknown-id|truncated-frame
market data:
  quote SYMBOL BID ASK LAST (- leaves a value) | depth SYMBOL POSITION VENUE OPERATION SIDE PRICE SIZE
  print SYMBOL PRICE SIZE EXCHANGE | market-error SYMBOL quote|depth|prints|all CODE TEXT...
  refuse-market SYMBOL quote|depth|prints CODE (later requests get CODE; 0 clears)
  data-type 1|2|3|4 (what the account has: 3 = delayed only) | walk TICKS_PER_SECOND
)";

// Turns a decoded order into the "placeOrder" object of a --record line. The key names are what a
// reader of that file looks up, so renaming one changes the file's format. layoutError is empty
// when the fields fit the layout of the connection's server version; otherwise it says what did
// not fit, and fieldCount helps to see by how much.
nlohmann::json placed_order_json(const tws::PlacedOrder& o) {
  return {
      {"orderId", o.order_id},           {"conId", o.con_id},
      {"symbol", o.symbol},              {"secType", o.sec_type},
      {"exchange", o.exchange},          {"primaryExchange", o.primary_exchange},
      {"currency", o.currency},          {"action", o.action},
      {"totalQuantity", o.total_quantity}, {"orderType", o.order_type},
      {"lmtPrice", o.lmt_price},         {"auxPrice", o.aux_price},
      {"tif", o.tif},                    {"account", o.account},
      {"transmit", o.transmit},          {"outsideRth", o.outside_rth},
      {"fieldCount", o.field_count},     {"layoutError", o.layout_error},
  };
}

// Maps the word after "malformed" to the kind of broken frame to send. An unknown word, or none at
// all, gives nullopt, which run_command reports as not understood instead of sending something
// arbitrary.
std::optional<MalformedFrame> malformed_kind(const std::string& name) {
  if (name == "huge-length") return MalformedFrame::kHugeLength;
  if (name == "missing-nul") return MalformedFrame::kMissingNul;
  if (name == "non-numeric") return MalformedFrame::kNonNumericField;
  if (name == "truncated-message") return MalformedFrame::kTruncatedMessage;
  if (name == "unknown-id") return MalformedFrame::kUnknownMessageId;
  if (name == "truncated-frame") return MalformedFrame::kTruncatedFrame;
  return std::nullopt;
}

// Runs one command line; false for "quit".
bool run_command(FakeTwsGateway& gateway, const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  // A blank line is skipped without the acknowledgement on standard error that other commands get.
  if (command.empty()) return true;
  if (command == "quit") return false;
  // Each branch clears this when its arguments do not parse, and calls the gateway only while it
  // holds, so a half-read command changes nothing. The outcome is reported once, at the end.
  bool ok = true;
  if (command == "fill") {
    int id = 0;
    double quantity = 0, price = 0;
    // The gateway's own answer counts as well: "fill 102 5 187.25" parses, yet is still reported
    // as "not understood" if fill_order returns false. The && keeps fill_order from running on
    // values that failed to parse.
    ok = static_cast<bool>(in >> id >> quantity >> price) && gateway.fill_order(id, quantity, price);
  } else if (command == "status") {
    tws::OrderStatus s;
    // Extraction stops at white space, so the status has to be a single word.
    ok = static_cast<bool>(in >> s.order_id >> s.status >> s.filled >> s.remaining >> s.avg_fill_price);
    if (ok) gateway.push_order_status(s);
  } else if (command == "pnl") {
    double daily = 0, unrealized = 0, realized = 0;
    ok = static_cast<bool>(in >> daily >> unrealized >> realized);
    if (ok) gateway.push_pnl(daily, unrealized, realized);
  } else if (command == "error") {
    int id = 0, code = 0;
    std::string text;
    ok = static_cast<bool>(in >> id >> code);
    // The text is the rest of the line, inner spaces included, with the blanks before it skipped
    // by std::ws. Because ok was settled before this read, a command without text is still carried
    // out, with an empty one.
    std::getline(in >> std::ws, text);
    if (ok) gateway.push_error(id, code, text);
  } else if (command == "drop") {
    gateway.drop_connections();
  } else if (command == "delay") {
    int ms = 0;
    ok = static_cast<bool>(in >> ms);
    if (ok) gateway.set_answer_delay(std::chrono::milliseconds(ms));
  } else if (command == "refuse") {
    int client_id = 0;
    ok = static_cast<bool>(in >> client_id);
    if (ok) gateway.refuse_client_id(client_id);
  } else if (command == "quote") {
    std::string symbol, values[3];
    ok = static_cast<bool>(in >> symbol >> values[0] >> values[1] >> values[2]);
    std::optional<double> parsed[3];
    // Numbers are parsed by hand because "-" means no value: "quote AAPL 187.25 - 187.26" passes a
    // bid and a last price and leaves the ask as nullopt. The loop stops at the first bad value,
    // and nothing is pushed unless all three are good.
    for (int i = 0; ok && i < 3; ++i) {
      if (values[i] == "-") continue;
      char* end = nullptr;
      parsed[i] = std::strtod(values[i].c_str(), &end);
      // strtod stops at the first character it cannot use, so the whole word must have been
      // consumed: "1.5x" ends after three of its four characters and is refused.
      ok = end == values[i].c_str() + values[i].size();
    }
    if (ok) gateway.push_quote(symbol, parsed[0], parsed[1], parsed[2]);
  } else if (command == "depth") {
    std::string symbol, venue;
    int position = 0, operation = 0, side = 0;
    double price = 0, size = 0;
    ok = static_cast<bool>(in >> symbol >> position >> venue >> operation >> side >> price >> size);
    if (ok) gateway.push_depth(symbol, position, venue, operation, side, price, size);
  } else if (command == "print") {
    std::string symbol, exchange;
    double price = 0, size = 0;
    ok = static_cast<bool>(in >> symbol >> price >> size >> exchange);
    if (ok) gateway.push_print(symbol, price, size, exchange);
  } else if (command == "market-error") {
    std::string symbol, kind, text;
    int code = 0;
    ok = static_cast<bool>(in >> symbol >> kind >> code);
    std::getline(in >> std::ws, text);
    if (ok) gateway.push_market_error(symbol, kind == "all" ? "" : kind, code, text);
  } else if (command == "refuse-market") {
    std::string symbol, kind;
    int code = 0;
    // The kind is checked here because the table choice below treats whatever is not quote or
    // depth as prints; a misspelt kind would otherwise land in the prints table.
    ok = static_cast<bool>(in >> symbol >> kind >> code) && (kind == "quote" || kind == "depth" || kind == "prints");
    if (ok) {
      gateway.edit_script([&](FakeTwsScript& script) {
        auto& table = kind == "quote" ? script.quote_errors : kind == "depth" ? script.depth_errors : script.prints_errors;
        // Code 0 removes the symbol's entry rather than storing a zero, so "refuse-market AAPL
        // depth 0" undoes an earlier refusal of depth for AAPL and leaves its quote and prints
        // entries alone.
        if (code == 0) {
          table.erase(symbol);
        } else {
          table[symbol] = code;
        }
      });
    }
  } else if (command == "data-type") {
    int type = 0;
    ok = static_cast<bool>(in >> type) && type >= 1 && type <= 4;
    if (ok) gateway.edit_script([&](FakeTwsScript& script) { script.market_data_type = type; });
  } else if (command == "walk") {
    int rate = 0;
    ok = static_cast<bool>(in >> rate) && rate >= 0;
    if (ok) gateway.set_walk(rate);
  } else if (command == "malformed") {
    std::string name;
    in >> name;
    const auto kind = malformed_kind(name);
    ok = kind.has_value();
    if (ok) gateway.send_malformed(*kind);
  } else {
    ok = false;
  }
  // Acknowledgements go to standard error, which leaves standard output to the port number that
  // the parent process reads.
  std::cerr << "[fake-tws] " << (ok ? "done: " : "not understood: ") << line << std::endl;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a socket or pipe whose other end has closed raises SIGPIPE, which by default would
  // end the whole process. Ignored, the write just fails with EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Held as an int so that the range check can see a bad value before the cast to 16 bits: 70000
  // would otherwise wrap to 4464.
  int port = 0;
  int server_version = tws::kCurrentVersion;
  std::string scenario = "default";
  // Optional, so that an option left out differs from one given an empty text: --accounts ""
  // replaces the scenario's accounts with nothing, while no --accounts keeps them.
  std::optional<std::string> accounts;
  std::optional<int> next_valid_id;
  bool fill_market_orders = false;
  int answer_delay_ms = 0;
  std::vector<int> refused;
  std::string record_path;
  std::string walk_log_path;
  bool delayed_data = false;
  vantorel::test::HandshakeFault handshake_fault = vantorel::test::HandshakeFault::kNone;

  // std::stoi throws invalid_argument for text that is not a number and out_of_range for one too
  // large. Both arrive at the same handler as the errors thrown here, and end the program with
  // status 2 and the usage.
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Takes the word after the option and moves i onto it, so the loop does not read it as an
      // option of its own. For "--port 4002" with i at 1, it returns "4002" and leaves i at 2. It
      // must be called once per option, and only after the name has matched.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--port") port = std::stoi(value());
      else if (arg == "--server-version") server_version = std::stoi(value());
      else if (arg == "--scenario") scenario = value();
      else if (arg == "--accounts") accounts = value();
      else if (arg == "--next-valid-id") next_valid_id = std::stoi(value());
      else if (arg == "--fill-market-orders") fill_market_orders = true;
      else if (arg == "--answer-delay-ms") answer_delay_ms = std::stoi(value());
      else if (arg == "--refuse-client-id") refused.push_back(std::stoi(value()));
      else if (arg == "--record") record_path = value();
      else if (arg == "--walk-log") walk_log_path = value();
      else if (arg == "--delayed-data") delayed_data = true;
      else if (arg == "--handshake-fault") {
        const std::string fault = value();
        if (fault == "close") handshake_fault = vantorel::test::HandshakeFault::kClose;
        else if (fault == "reset") handshake_fault = vantorel::test::HandshakeFault::kReset;
        else if (fault == "silent") handshake_fault = vantorel::test::HandshakeFault::kSilent;
        else throw std::invalid_argument("--handshake-fault must be close, reset or silent");
      }
      else if (arg == "--help" || arg == "-h") {
        std::cout << kUsage;
        return 0;
      } else {
        throw std::invalid_argument("unknown option " + arg);
      }
    }
    if (port < 0 || port > 65535) throw std::invalid_argument("--port must be 0..65535");
    if (server_version < 100 || server_version > 200) {
      throw std::invalid_argument("--server-version must be 100..200");
    }
  } catch (const std::exception& e) {
    std::cerr << "fake-tws-gateway: " << e.what() << "\n" << kUsage;
    return 2;
  }

  // The script is built in layers: the defaults, then the scenario, then the single options, so a
  // later layer wins.
  FakeTwsScript script = vantorel::test::default_fake_tws_script();
  if (scenario == "live") {
    // The account is renamed in all four places together, so that positions, orders and summary
    // belong to the account the gateway announces.
    script.managed_accounts = "U1234567";
    for (auto& p : script.positions) p.account = "U1234567";
    for (auto& o : script.open_orders) o.account = "U1234567";
    for (auto& s : script.summary) s.account = "U1234567";
  } else if (scenario == "no-accounts") {
    script.managed_accounts = "";
  } else if (scenario == "empty") {
    // The managed accounts stay: the client sees an account with nothing in it, unlike
    // no-accounts, which blanks the account list and keeps these three.
    script.positions.clear();
    script.open_orders.clear();
    script.summary.clear();
  } else if (scenario != "default") {
    std::cerr << "fake-tws-gateway: unknown scenario " << scenario << "\n" << kUsage;
    return 2;
  }
  // Only the announced list changes. With "--scenario live --accounts DU1," the client is told
  // DU1, while the positions still carry U1234567.
  if (accounts) script.managed_accounts = *accounts;
  if (next_valid_id) script.next_valid_id = *next_valid_id;
  script.fill_market_orders = fill_market_orders;
  if (delayed_data) script.market_data_type = 3;

  // Declared outside the try block so it outlives it, and held by pointer so it can be destroyed
  // early. Locals go in reverse order, so without the reset at the end of main the streams and the
  // mutex its callbacks use would be gone first.
  std::unique_ptr<FakeTwsGateway> gateway;
  try {
    gateway = std::make_unique<FakeTwsGateway>(script, server_version, static_cast<std::uint16_t>(port));
  } catch (const std::exception& e) {
    std::cerr << "fake-tws-gateway: " << e.what() << "\n";
    // Status 1 means a failure to start or to open a file; status 2 means a bad command line.
    return 1;
  }
  // These are set before the port is printed, so a client started after reading that line meets
  // the delay, refusals and handshake fault from its first connection.
  gateway->set_answer_delay(std::chrono::milliseconds(answer_delay_ms));
  for (int id : refused) gateway->refuse_client_id(id);
  gateway->set_handshake_fault(handshake_fault);

  // Shared by both logs, since the callbacks that write them run on the gateway's threads while
  // main reads commands.
  std::mutex record_mutex;
  std::ofstream record;
  if (!record_path.empty()) {
    record.open(record_path, std::ios::app);
    if (!record) {
      std::cerr << "fake-tws-gateway: cannot write " << record_path << "\n";
      return 1;
    }
  }
  gateway->set_request_observer([&](const TwsRequest& r) {
    if (!record.is_open()) return;
    nlohmann::json line = {{"connection", r.connection}, {"clientId", r.client_id},
                           {"serverVersion", r.server_version}, {"messageId", r.message_id},
                           {"fields", r.fields}};
    // Message 3 is placeOrder. Its layout depends on the version negotiated on that connection,
    // not on the --server-version ceiling, so r.server_version is what the decoder needs.
    if (r.message_id == 3) {
      line["placeOrder"] = placed_order_json(tws::decode_place_order(r.server_version, r.fields));
    }
    // Taken only once the JSON object is built, so decoding does not hold up other writers, and
    // each record is written whole.
    std::lock_guard lock(record_mutex);
    // Indent -1 keeps the object on one line. The replace handler matters because fields come from
    // the client as raw bytes: by default dump throws on invalid UTF-8, and here such bytes become
    // replacement characters. The flush lets another process read the record while this one runs.
    record << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
  });
  std::ofstream walk_log;
  if (!walk_log_path.empty()) {
    walk_log.open(walk_log_path, std::ios::app);
    if (!walk_log) {
      std::cerr << "fake-tws-gateway: cannot write " << walk_log_path << "\n";
      return 1;
    }
    gateway->set_walk_log([&](const std::string& symbol, double bid, double ask, std::int64_t micros) {
      std::lock_guard lock(record_mutex);
      walk_log << symbol << ' ' << bid << ' ' << ask << ' ' << micros << '\n' << std::flush;
    });
  }
  gateway->set_protocol_error_observer(
      [](const std::string& line) { std::cerr << "[fake-tws] protocol error: " << line << std::endl; });

  // std::endl flushes, which matters when standard output is a pipe: the number could otherwise
  // sit in the buffer while the parent waits for it.
  std::cout << gateway->port() << std::endl;
  std::cerr << "[fake-tws] listening on " << gateway->address() << " at server version " << server_version
            << std::endl;

  std::string line;
  // End of input ends the loop just as "quit" does, so the program also stops when the parent
  // closes the pipe or exits.
  while (std::getline(std::cin, line)) {
    if (!run_command(*gateway, line)) break;
  }
  // The observers write to the record file: stop the connections before it goes away.
  gateway.reset();
  return 0;
}
