// vantorel-sim: the simulated DXtrade platform as a process of its own, for end-to-end tests and
// demo sessions. Prints its base URL as the first line of standard output, then serves until
// SIGTERM or SIGINT (or, with --exit-with-stdin, until standard input closes).
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "instruments.h"
#include "platform.h"

int main(int argc, char** argv) {
  using vantorel::sim::BurstMode;
  // The defaults of PlatformOptions serve as the defaults of the command line: host and the locate
  // delay are copied out here, and options bound straight to a field keep its value when the flag
  // is absent.
  vantorel::sim::PlatformOptions options;
  std::string host = options.host;
  int port = 0;
  std::string certificate;
  std::string key;
  std::string burst = "full";
  bool no_csrf = false;
  bool refuse_login = false;
  bool exit_with_stdin = false;
  // CLI11 parses into a plain int, so the delay makes the round trip from milliseconds to a number
  // and back after parsing.
  int locate_quote_delay_ms = static_cast<int>(options.market.locate_quote_delay.count());

  CLI::App cli{"Simulated DXtrade web platform on a loopback address"};
  cli.add_option("--host", host, "Loopback address to listen on (127.0.0.1 or ::1)")
      ->check(CLI::IsMember({"127.0.0.1", "::1"}));
  cli.add_option("--port", port, "Port; 0 picks a free one")->check(CLI::Range(0, 65535));
  cli.add_option("--tls-cert", certificate, "PEM certificate chain: serve https and wss");
  cli.add_option("--tls-key", key, "PEM private key of --tls-cert");
  cli.add_option("--user", options.username, "User name the login accepts");
  std::string password_variable;
  auto* password = cli.add_option("--password", options.password, "Password the login accepts");
  cli.add_option("--password-env", password_variable,
                 "Name of an environment variable holding the password the login accepts "
                 "(keeps it off the command line)")
      ->excludes(password);
  cli.add_flag("--no-csrf", no_csrf, "Login page without the CSRF meta element");
  cli.add_flag("--refuse-login", refuse_login, "Refuse every login");
  cli.add_option("--burst", burst, "Opening burst of the push channel")
      ->check(CLI::IsMember({"full", "no-accounts", "silent"}));
  cli.add_option("--account", options.current_account, "Account current after login");
  cli.add_option("--locate-quote-delay-ms", locate_quote_delay_ms,
                 "Time from a locate request to its quote")
      ->check(CLI::Range(0, 3600000));
  double quote_rate = 120.0;
  // Left empty unless --seed is given, so that a seed of 0 can be told from no seed at all.
  std::optional<std::uint64_t> seed;
  std::size_t instrument_count = 0;
  std::size_t walk_symbols = 0;
  std::size_t position_count = 0;
  std::size_t order_count = 0;
  // capture_default_str puts the value the variable holds at this moment into the help text, so
  // the variable has to be initialised before the option is added.
  cli.add_option("--quote-rate", quote_rate,
                 "Quote updates per second across the walking symbols (a random walk on the tick "
                 "grid); 0 keeps quotes still")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1000000.0));
  double depth_rate = 5.0;
  double print_rate = 4.0;
  cli.add_option("--depth-rate", depth_rate,
                 "Book changes per second of every symbol whose depth is subscribed, besides the "
                 "changes its quote brings; 0: books move with their quotes only")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1000000.0));
  cli.add_option("--print-rate", print_rate,
                 "Prints per second of every symbol whose time and sales are subscribed (odd lots, "
                 "round lots, now and then a block; at the bid, the ask and between), besides the "
                 "quote walk's; 0: none but the walk's")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1000000.0));
  cli.add_option("--seed", seed, "Seed of the quote walk and the generated instruments "
                                 "(default: a random one)");
  cli.add_option("--instruments", instrument_count,
                 "Instruments listed in all: the real names first, then generated ones (ZZAAA, "
                 "ZZAAB, ...) up to this count; fewer than the real names lists the real names")
      ->check(CLI::Range(std::size_t{0}, std::size_t{200000}));
  cli.add_option("--walk-symbols", walk_symbols,
                 "Only the first this many instruments move (the quote rate is shared among "
                 "them); 0: all")
      ->check(CLI::Range(std::size_t{0}, std::size_t{200000}));
  cli.add_option("--positions", position_count,
                 "Open positions on the current account at start, over the instruments in order")
      ->check(CLI::Range(std::size_t{0}, std::size_t{200000}));
  cli.add_option("--orders", order_count,
                 "Working limit orders on the current account at start, over the instruments in "
                 "order (priced away from the market)")
      ->check(CLI::Range(std::size_t{0}, std::size_t{200000}));
  cli.footer(
      "Benchmark load, for example: --instruments 2000 --walk-symbols 200 --quote-rate 500 "
      "--positions 50 --orders 300 --seed 1; storms of books and prints: --depth-rate 20 "
      "--print-rate 100, or POST /__sim/tape while it runs");
  cli.add_flag("--control", options.control_endpoint, "Answer the scripting endpoints under /__sim/");
  cli.add_flag("--exit-with-stdin", exit_with_stdin, "End when standard input closes");
  // The macro returns from main by itself, both for --help and for a bad argument. Nothing below
  // runs before the ranges and word lists above have been checked.
  CLI11_PARSE(cli, argc, argv);

  if (!password_variable.empty()) {
    const char* value = std::getenv(password_variable.c_str());
    if (value == nullptr) {
      std::cerr << "vantorel-sim: the environment variable " << password_variable << " is not set\n";
      return 2;
    }
    options.password = value;
  }
  // True when exactly one of the two is given. Settings that do not fit together end with status
  // 2, while a platform that fails to start ends with 1.
  if (certificate.empty() != key.empty()) {
    std::cerr << "vantorel-sim: --tls-cert and --tls-key go together\n";
    return 2;
  }
  options.host = host;
  // The range check on --port keeps the value within 0 to 65535, so the narrowing loses nothing.
  options.port = static_cast<std::uint16_t>(port);
  if (!certificate.empty()) options.tls = vantorel::sim::TlsFiles{certificate, key};
  options.csrf_meta = !no_csrf;
  // IsMember has let only three words through, so the last branch stands for "full".
  options.burst = burst == "silent"        ? BurstMode::Silent
                  : burst == "no-accounts" ? BurstMode::NoAccounts
                                           : BurstMode::Full;
  options.market.locate_quote_delay = std::chrono::milliseconds(locate_quote_delay_ms);

  // One seed feeds the generated instruments, the quote walk and the market's own random draws. A
  // seed picked here is not printed, so a run that has to be repeated needs --seed.
  const std::uint64_t walk_seed = seed ? *seed : std::random_device{}();
  options.market.instruments = vantorel::sim::real_instruments();
  // The count covers the whole list. With the 62 fixed names, --instruments 2000 generates 1938
  // more, and a count of 62 or less generates none.
  if (instrument_count > options.market.instruments.size()) {
    auto extra = vantorel::sim::generated_instruments(
        instrument_count - options.market.instruments.size(), walk_seed);
    options.market.instruments.insert(options.market.instruments.end(),
                                      std::make_move_iterator(extra.begin()),
                                      std::make_move_iterator(extra.end()));
  }
  // This needs the complete instrument list, so it follows the insertion above. The fallback
  // "1001" is the first of the accounts that Market creates when none are configured.
  vantorel::sim::add_load(options.market,
                          options.current_account.empty() ? "1001" : options.current_account,
                          position_count, order_count);
  options.walk = vantorel::sim::WalkOptions{quote_rate, walk_symbols, walk_seed};
  options.market.seed = walk_seed;
  options.tape = vantorel::sim::TapeRates{depth_rate, print_rate};

  // The platform's threads inherit this mask, so the signals reach sigwait below only.
  sigset_t stop_signals;
  // SIGTERM and SIGINT have to be blocked before Platform::start creates threads. A thread started
  // earlier would keep them unblocked and could take the signal with its default action, ending
  // the process without stop().
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a connection the peer has closed then fails with an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  auto platform = vantorel::sim::Platform::start(options);
  if (!platform) {
    std::cerr << "vantorel-sim: " << platform.error().display() << '\n';
    return 1;
  }
  (*platform)->set_refuse_login(refuse_login);
  // Printed only after the login switch is set, so a test that has read the URL finds it in force.
  // std::endl flushes, without which a parent reading through a pipe could wait for the line.
  std::cout << (*platform)->base_url() << std::endl;

  if (exit_with_stdin) {
    // Input is read and thrown away until end of file or an error. The SIGTERM sent then stays
    // pending until sigwait takes it, so both ways of ending share one shutdown path. The thread
    // is detached because it may still be blocked in read when a signal from outside ends the
    // process, and a join would hang.
    std::thread([] {
      char buffer[256];
      while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }
  int received = 0;
  // Takes one of the two blocked signals without running a handler, so stop() is called from
  // ordinary code on the main thread.
  sigwait(&stop_signals, &received);
  (*platform)->stop();
  return 0;
}
