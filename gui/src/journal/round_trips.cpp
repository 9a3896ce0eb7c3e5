/*
 * Turns a list of executions into round trips and the realised P&L of each closing fill. One pass
 * walks the executions in order, with a book of open lots for each account and symbol. Each fill
 * first closes lots on the other side, oldest first; what is left then opens a round trip, adds to
 * the open one, or is reported as unmatched. The order of the input matters, since a fill can only
 * close lots that came before it.
 */
#include "journal/round_trips.h"

#include <deque>
#include <map>
#include <utility>

namespace vantorel::gui::trade_journal {

namespace {

// As the orders table: a lot with this much or less left is used up.
constexpr double kLotDust = 0.0001;

struct Lot {
  double price = 0.0;
  double remaining = 0.0;
};

// Between executions `open_trip` is set exactly while `lots` is not empty, and all the lots are on
// the side of `direction`. An index is kept because a pointer would dangle when the vector of
// round trips grows.
struct Book {
  Direction direction = Direction::Long;
  std::deque<Lot> lots;
  std::optional<std::size_t> open_trip;  // index into the round trips
};

// Keeps a running average weighted by shares: 100 at 10, then 50 at 13, gives (1000 + 650) / 150 =
// 11. The total must be above 0; match_fifo only calls this with more than kLotDust shares.
void add_entry(RoundTrip& trip, double quantity, double price) {
  const double total = trip.quantity + quantity;
  trip.entry_price = (trip.entry_price * trip.quantity + price * quantity) / total;
  trip.quantity = total;
}

void add_exit(RoundTrip& trip, double quantity, double price) {
  const double total = trip.exit_quantity + quantity;
  trip.exit_price = (trip.exit_price * trip.exit_quantity + price * quantity) / total;
  trip.exit_quantity = total;
}

}  // namespace

const char* direction_name(Direction direction) {
  return direction == Direction::Long ? "LONG" : "SHORT";
}

// Example: BUY 100 at 10, then SELL 150 at 12 not marked as closing. The sell matches 100 for a
// P&L of 200 and closes the long trip, and the remaining 50 open a short trip at 12.
FifoResult match_fifo(const std::vector<Execution>& executions) {
  FifoResult out;
  out.realised.resize(executions.size());
  std::map<std::pair<std::string, std::string>, Book> books;
  for (std::size_t index = 0; index < executions.size(); ++index) {
    const Execution& execution = executions[index];
    Book& book = books[{execution.account, execution.symbol}];
    const Direction direction = execution.side == "BUY" ? Direction::Long : Direction::Short;
    double to_match = execution.quantity;

    if (!book.lots.empty() && book.direction != direction) {
      double pnl = 0.0;
      double matched_total = 0.0;
      // One fill can use up several lots: with 100 at 10 and 50 at 11 open, SELL 120 at 12 makes
      // 200 + 20 = 220 and leaves 30 in the second lot.
      while (to_match > 0 && !book.lots.empty()) {
        Lot& lot = book.lots.front();
        const double matched = std::min(to_match, lot.remaining);
        pnl += execution.side == "BUY" ? (lot.price - execution.price) * matched
                                       : (execution.price - lot.price) * matched;
        lot.remaining -= matched;
        to_match -= matched;
        matched_total += matched;
        // Subtracting doubles can leave a tiny rest; without the tolerance such a lot would keep
        // the round trip open.
        if (lot.remaining <= kLotDust) book.lots.pop_front();
      }
      // Set even when the P&L is 0, which keeps a break-even close distinct from a fill that
      // closed nothing.
      out.realised[index] = pnl;
      RoundTrip& trip = out.round_trips[*book.open_trip];
      add_exit(trip, matched_total, execution.price);
      trip.pnl += pnl;
      if (book.lots.empty()) {
        trip.close_ms = execution.time_ms;
        book.open_trip.reset();
      }
    }
    // The same tolerance for the fill's own rest, so that a rounding remainder does not open a
    // round trip the other way.
    if (to_match <= kLotDust) continue;

    if (execution.effect == PositionEffect::Closing &&
        (book.lots.empty() || book.direction == direction)) {
      // The broker says it closes, and nothing here is open the other way: the position it closes
      // was opened before the selection.
      out.unmatched.push_back({execution.symbol, to_match});
      // Only the rest is unmatched: a closing SELL of 150 against 100 held realises P&L on 100 and
      // reports 50.
      continue;
    }
    if (book.lots.empty()) {
      book.direction = direction;
      RoundTrip trip;
      trip.symbol = execution.symbol;
      trip.account = execution.account;
      trip.direction = direction;
      trip.open_ms = execution.time_ms;
      book.open_trip = out.round_trips.size();
      out.round_trips.push_back(std::move(trip));
    }
    book.lots.push_back({execution.price, to_match});
    add_entry(out.round_trips[*book.open_trip], to_match, execution.price);
  }
  return out;
}

}  // namespace vantorel::gui::trade_journal
