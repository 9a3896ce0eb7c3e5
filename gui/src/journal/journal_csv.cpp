/*
 * Turns executions and round trips into CSV text and puts finished text on disk. The row builders
 * pass free text through csv_field, which repairs the encoding before it decides on quoting, and
 * numbers through decimal_text, whose output holds no comma or quote and so goes in unquoted.
 * Times are converted to the trading zone named in the header row. write_file_replacing knows
 * nothing of CSV and reports failures as text.
 */
#include "journal/journal_csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "journal/trading_days.h"

namespace vantorel::gui::trade_journal {

namespace {

constexpr const char* kLineEnd = "\r\n";

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text) {
  // Decodes one character at a time: the lead byte gives the length and the smallest code point
  // that needs that length. The bytes E2 82 AC have length 3 and decode to 0x20AC, which is above
  // 0x800, so they are copied unchanged.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
      minimum = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      minimum = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      minimum = 0x10000;
    }
    // A stray continuation byte or a lead byte of 0xF8 and above leaves length at 0 and fails
    // here. So does a sequence cut off by the end of the text, which keeps the loop below from
    // reading past it.
    bool ok = length > 0 && i + length <= text.size();
    std::uint32_t code = ok ? byte & (0x7F >> length) : 0;
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) ok = false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode's range and surrogates. C0 AF decodes to 0x2F,
    // below the two-byte minimum of 0x80, so it is invalid.
    if (ok && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is skipped, so a good character after a broken lead byte survives: C3 41
      // becomes U+FFFD followed by A.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

std::string local_date_time(std::int64_t epoch_ms) {
  const auto local = trading_local_time(epoch_ms);
  return local.date + " " + local.time;
}

}  // namespace

std::string csv_field(std::string_view text) {
  std::string valid = valid_utf8(text);
  if (valid.find_first_of(",\"\r\n") == std::string::npos) return valid;
  std::string out = "\"";
  for (char c : valid) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string decimal_text(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  // fmt writes the C locale's dot whatever the process's locale.
  std::string text = fmt::format("{:.{}f}", value, decimals);
  // Zeros are trimmed only behind a dot: 100.000000 becomes 100, while a 100 formatted with no
  // decimals must not shrink to 1.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // A tiny negative value such as -0.0000001 rounds to -0.000000 and is trimmed to -0, which
  // becomes a plain 0 here.
  if (text == "-0") text = "0";
  return text;
}

std::string executions_csv(const std::vector<Execution>& executions) {
  std::string out = fmt::format(
      "Date,Time ({}),Symbol,Quantity,Price,Side,Order ID,Account{}", kTradingZone, kLineEnd);
  out.reserve(out.size() + executions.size() * 64);
  for (const auto& execution : executions) {
    const auto local = trading_local_time(execution.time_ms);
    out += local.date;
    out += ',';
    out += local.time;
    out += ',';
    out += csv_field(execution.symbol);
    out += ',';
    out += decimal_text(execution.quantity);
    out += ',';
    out += decimal_text(execution.price);
    out += ',';
    out += csv_field(execution.side);
    out += ',';
    out += csv_field(execution.order_id);
    out += ',';
    out += csv_field(execution.account);
    out += kLineEnd;
  }
  return out;
}

std::string round_trips_csv(const std::vector<RoundTrip>& round_trips) {
  std::string out = fmt::format(
      "Symbol,Side,Entry Time ({0}),Exit Time ({0}),Quantity,Entry Price,Exit Price,P&L,Account{1}",
      kTradingZone, kLineEnd);
  for (const auto& trip : round_trips) {
    // A trip without a closing time is still open and has no row; the skip also makes the
    // dereference of close_ms below valid.
    if (!trip.close_ms) continue;
    out += csv_field(trip.symbol);
    out += ',';
    out += direction_name(trip.direction);
    out += ',';
    out += local_date_time(trip.open_ms);
    out += ',';
    out += local_date_time(*trip.close_ms);
    out += ',';
    out += decimal_text(trip.quantity);
    out += ',';
    out += decimal_text(trip.entry_price);
    out += ',';
    out += decimal_text(trip.exit_price);
    out += ',';
    // Two decimals at most: decimal_text drops trailing zeros, so 12.50 is written as 12.5.
    out += decimal_text(trip.pnl, 2);
    out += ',';
    out += csv_field(trip.account);
    out += kLineEnd;
  }
  return out;
}

tl::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                     std::string_view content) {
  const auto failed = [&](const char* what, int error) {
    return tl::unexpected(fmt::format("Could not write {}: {} ({})", path.string(), what,
                                      std::strerror(error)));
  };
  std::string temporary = path.string() + ".XXXXXX";
  // mkstemp replaces the X characters in the string itself, so temporary holds the real name
  // afterwards. Being in the target's folder keeps the later rename within one directory.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return failed("cannot create a file there", errno);
  std::size_t written = 0;
  while (written < content.size()) {
    // write may take only part of the data, so each pass continues after the bytes already
    // written, and an interrupted call is repeated.
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and unlink may change errno before the message is made.
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return failed("writing failed", error);
    }
    written += static_cast<std::size_t>(n);
  }
  // The file stays readable by its owner alone (mkstemp's 0600): it is the trader's account history.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failed("writing failed", error);
  }
  // Comes last, after the data is flushed and the descriptor closed, so the target's name moves
  // from the old content to the complete new one in a single step.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failed("cannot replace the file", error);
  }
  return {};
}

}  // namespace vantorel::gui::trade_journal
