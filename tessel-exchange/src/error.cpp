/*
 * Formats an ExchangeError in one of two texts. The {:?} flag, recorded by DebugFlagParser,
 * selects the debug form naming the variant and its payload; otherwise the display form gives a
 * sentence for users. Both branches visit the variant with one lambda per alternative, each
 * returning the iterator from fmt::format_to so all share one return type.
 */
#include "tessel_exchange/error.hpp"

#include "tessel/overloaded.hpp"
#include "tessel/text.hpp"
#include "tessel_exchange/instruction.hpp"

using tessel_exchange::ExchangeError;

fmt::format_context::iterator fmt::formatter<ExchangeError>::format(const ExchangeError& error,
                                                                    fmt::format_context& context) const {
  auto out = context.out();
  if (debug) {
    return error.visit(tessel::Overloaded{
        [&](const ExchangeError::Tile& e) { return fmt::format_to(out, "Tile({})", e.logical_tile); },
        [&](const ExchangeError::DuplicateTile&) { return fmt::format_to(out, "DuplicateTile"); },
        [&](const ExchangeError::Count& e) { return fmt::format_to(out, "Count({})", e.count); },
        [&](const ExchangeError::ReceiverSet&) { return fmt::format_to(out, "ReceiverSet"); },
        [&](const ExchangeError::Schedule& e) {
          // Only the debug text quotes and escapes the reason, so two "senders" prints with its
          // inner quotes escaped; the display text prints it bare.
          return fmt::format_to(out, "Schedule({})", tessel::quoted(e.reason));
        },
        [&](const ExchangeError::Address& e) { return fmt::format_to(out, "Address({})", e.tile_address); },
        [&](const ExchangeError::HostPacket&) { return fmt::format_to(out, "HostPacket"); },
    });
  }
  return error.visit(tessel::Overloaded{
      [&](const ExchangeError::Tile& e) {
        return fmt::format_to(out, "logical tile {} is out of range", e.logical_tile);
      },
      [&](const ExchangeError::DuplicateTile&) {
        return fmt::format_to(out, "exchange endpoints must be distinct");
      },
      [&](const ExchangeError::Count& e) {
        // The upper bound is printed from MAX_TRANSFER_WORDS, so Count{0} reads "outside
        // 1..=4148".
        return fmt::format_to(out, "exchange count {} is outside 1..={}", e.count,
                              tessel_exchange::MAX_TRANSFER_WORDS);
      },
      [&](const ExchangeError::ReceiverSet&) { return fmt::format_to(out, "invalid multicast receiver set"); },
      [&](const ExchangeError::Schedule& e) {
        return fmt::format_to(out, "exchange schedule is not encodable: {}", e.reason);
      },
      [&](const ExchangeError::Address& e) {
        // The display text shows the address in lowercase hex, 0x1f, while the debug text prints
        // it in decimal, 31.
        return fmt::format_to(out, "tile address 0x{:x} is not encodable", e.tile_address);
      },
      [&](const ExchangeError::HostPacket&) {
        return fmt::format_to(out, "host exchange address or length is not encodable");
      },
  });
}
