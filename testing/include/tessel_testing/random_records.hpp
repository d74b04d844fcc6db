/*
 * Generates pseudo-random document records from one seeded `std::mt19937_64`, so a seed always
 * reproduces the same sequence of records. `number` and `count` are the primitives: every other
 * generator draws its integers, list lengths and texts through them. The composite builders nest:
 * `graph` calls `schedule` and `bindings`, `programs` calls `specialization` and `metadata`, and
 * `layout` and `report` call `profile_step`. All draws share the engine, so the order of calls
 * fixes the values. Calling generators in another order, or adding a draw, changes every later
 * record for the same seed.
 */
#pragma once
// Random records of every document kind, for round trips: integers drawn
// over their field's whole width (edges included), texts with quotes,
// backslashes, control characters and multi-byte UTF-8, lists from empty to
// a few entries, every variant of every tagged record. Needs tessel::io.

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tessel_io/documents.hpp"

namespace tessel_io::testing {

class RandomRecords {
 public:
  explicit RandomRecords(std::uint64_t seed) : random_(seed) {}

  template <class T>
  T number() {
    // One draw in four is an edge of the range.
    switch (random_() % 8) {
      case 0:
        return 0;
      case 1:
        return std::numeric_limits<T>::max();
      default:
        // The cast keeps the low bits of the 64-bit draw, so any value of T can appear; for
        // `std::uint8_t` it is the draw modulo 256.
        return static_cast<T>(random_());
    }
  }

  // The result lies in [0, max]; for example, `count()` gives 0 to 3, so empty lists come up about
  // one time in four.
  std::size_t count(std::size_t max = 3) { return static_cast<std::size_t>(random_() % (max + 1)); }

  std::string text() {
    // Pieces are appended whole, so a multi-byte character is never cut; the empty piece lets a
    // draw add nothing.
    static const std::vector<std::string> pieces{"gemm", "_f16", " ", "\"", "\\", "/", "\n", "\t",
                                                 std::string(1, '\x01'), "\x7f", "é", "漢", "😀", "~0", ""};
    std::string out;
    for (std::size_t i = count(4); i > 0; --i) out += pieces[random_() % pieces.size()];
    return out;
  }

  template <class T>
  std::vector<T> numbers() {
    // The length is drawn first and the elements after it, one `number` draw each.
    std::vector<T> out(count());
    for (T& value : out) value = number<T>();
    return out;
  }

  tessel_compiler::SpecializationKey specialization() {
    // Braced initialisation evaluates left to right, so the draws follow the field order
    // operation, shape, worker count, role, alignment.
    return {text(), numbers<std::uint64_t>(), number<std::uint8_t>(), text(), number<std::uint32_t>()};
  }

  tessel_compiler::Metadata metadata() {
    tessel_compiler::Metadata out;
    // Since C++17 the right side of `=` is evaluated first, so the value's text is drawn before
    // the key's; a repeated key overwrites, leaving fewer entries than `count()` gave.
    for (std::size_t i = count(); i > 0; --i) out[text()] = text();
    return out;
  }

  std::vector<tessel_compiler::TensorId> tensors() {
    std::vector<tessel_compiler::TensorId> out(count());
    for (auto& id : out) id = tessel_compiler::TensorId(number<std::uint64_t>());
    return out;
  }

  tessel_compiler::Schedule schedule() {
    using namespace tessel_compiler;
    Schedule out;
    // No field is kept consistent with another: tile numbers, tensor ids and phases are all drawn
    // independently, which suits round trips only.
    out.tile_count = number<std::uint16_t>();
    for (std::size_t i = count(); i > 0; --i) {
      out.layouts.push_back({TensorId(number<std::uint64_t>()), numbers<std::uint16_t>(),
                             static_cast<Sharding>(random_() % 4), number<std::uint32_t>()});
    }
    for (std::size_t i = count(4); i > 0; --i) {
      // An exchange and a compute phase are equally likely.
      if (random_() % 2 == 0) {
        Phase::Exchange exchange;
        for (std::size_t j = count(); j > 0; --j) {
          Transfer transfer{number<std::uint16_t>(), number<std::uint16_t>(), TensorId(number<std::uint64_t>()),
                            number<std::uint32_t>(), std::nullopt};
          // `staging_address` starts empty and is set in half the transfers, so both forms reach
          // the writer.
          if (random_() % 2 == 0) transfer.staging_address = number<std::uint32_t>();
          exchange.transfers.push_back(transfer);
        }
        out.phases.emplace_back(std::move(exchange));
      } else {
        Phase::Compute compute{OpId(number<std::uint64_t>()), {}};
        for (std::size_t j = count(); j > 0; --j) {
          compute.commands.push_back({number<std::uint16_t>(), TensorId(number<std::uint64_t>()), tensors(),
                                      numbers<std::uint32_t>(), specialization(), metadata()});
        }
        out.phases.emplace_back(std::move(compute));
      }
    }
    for (std::size_t i = count(6); i > 0; --i) {
      Allocation allocation{TensorId(number<std::uint64_t>()), number<std::uint16_t>(), number<std::uint32_t>(),
                            number<std::uint32_t>(), number<std::uint64_t>(), number<std::uint64_t>(), {}};
      // Each of the three kinds has one chance in three; the alias and staging kinds draw one
      // extra number.
      switch (random_() % 3) {
        case 0:
          allocation.kind = AllocationKind::Home{};
          break;
        case 1:
          allocation.kind = AllocationKind::HomeAlias{TensorId(number<std::uint64_t>())};
          break;
        default:
          allocation.kind = AllocationKind::ExchangeStaging{number<std::uint64_t>()};
      }
      out.allocations.push_back(allocation);
    }
    // A repeated tile number overwrites its entry.
    for (std::size_t i = count(); i > 0; --i) out.peak_sram[number<std::uint16_t>()] = number<std::uint32_t>();
    return out;
  }

  std::vector<tessel_package::Binding> bindings() {
    // At most two bindings per list; each of the four lists in `graph` is drawn separately.
    std::vector<tessel_package::Binding> out(count(2));
    for (auto& binding : out) {
      binding = {text(), text(), numbers<std::uint32_t>(), {}};
      for (std::size_t i = count(); i > 0; --i) {
        binding.slices.push_back({number<std::uint32_t>(), number<std::uint32_t>(), number<std::uint64_t>(),
                                  number<std::uint64_t>()});
      }
    }
    return out;
  }

  tessel_runtime::ExecutableGraph graph() {
    tessel_runtime::ExecutableGraph out;
    out.schedule = schedule();
    for (std::size_t i = count(); i > 0; --i) {
      out.initial_buffers.push_back({number<std::uint16_t>(), number<std::uint32_t>(), numbers<std::uint32_t>()});
    }
    out.outputs = bindings();
    out.host_weights = bindings();
    out.host_inputs = bindings();
    out.host_outputs = bindings();
    return out;
  }

  std::vector<tessel_compiler::LoweredTileProgram> programs() {
    using namespace tessel_compiler;
    std::vector<LoweredTileProgram> out(count());
    for (auto& program : out) {
      program.tile = number<std::uint16_t>();
      for (std::size_t i = count(5); i > 0; --i) {
        // Four step shapes with equal chance: exchange with a row, exchange without, compute, idle
        // compute.
        switch (random_() % 4) {
          case 0:
            program.steps.emplace_back(
                LoweredTileStep::Exchange{number<std::uint64_t>(), number<std::uint64_t>(), make_row(numbers<std::uint32_t>())});
            break;
          case 1:  // a step without a row
            program.steps.emplace_back(LoweredTileStep::Exchange{number<std::uint64_t>(), 0, nullptr});
            break;
          case 2:
            program.steps.emplace_back(LoweredTileStep::Compute{LoweredComputeCommand{
                OpId(number<std::uint64_t>()), number<std::uint64_t>(), TensorId(number<std::uint64_t>()), tensors(),
                number<std::uint32_t>(), numbers<std::uint32_t>(), numbers<std::uint32_t>(), specialization(),
                metadata()}});
            break;
          default:
            program.steps.emplace_back(LoweredTileStep::IdleCompute{OpId(number<std::uint64_t>()), number<std::uint64_t>()});
        }
      }
    }
    return out;
  }

  tessel_package::ProfileStep profile_step() {
    tessel_package::ProfileStep step{number<std::uint32_t>(), number<std::uint32_t>(), number<std::uint32_t>(),
                                     text(), static_cast<tessel_package::ProfileStepKind>(random_() % 4), text(), {}};
    for (std::size_t i = count(); i > 0; --i) step.metadata.push_back({text(), text()});
    return step;
  }

  tessel_runtime::ProfileLayout layout() {
    tessel_runtime::ProfileLayout out{number<std::uint64_t>(), {}};
    for (std::size_t i = count(); i > 0; --i) {
      // The last field is true in about half the tiles.
      tessel_runtime::ProfileTileLayout tile{number<std::uint32_t>(), number<std::uint64_t>(), {}, random_() % 2 == 0};
      for (std::size_t j = count(); j > 0; --j) tile.steps.push_back(profile_step());
      out.tiles.push_back(std::move(tile));
    }
    return out;
  }

  tessel_package::ProfileReport report() {
    tessel_package::ProfileReport out{number<std::uint64_t>(), {}};
    for (std::size_t i = count(); i > 0; --i) {
      tessel_package::TileProfile tile{number<std::uint32_t>(), {}};
      for (std::size_t j = count(); j > 0; --j) {
        tile.samples.push_back({profile_step(), number<std::uint32_t>(), number<std::uint32_t>()});
      }
      out.tiles.push_back(std::move(tile));
    }
    return out;
  }

  tessel_package::memory_profile::MemoryProfile memory_profile() {
    tessel_package::memory_profile::MemoryProfile out{number<std::uint32_t>(), number<std::uint32_t>(), {}};
    for (std::size_t i = count(); i > 0; --i) {
      tessel_package::memory_profile::TileMemory tile{number<std::uint16_t>(), number<std::uint16_t>(), {}};
      for (std::size_t j = count(); j > 0; --j) {
        tessel_package::memory_profile::MemoryRegion region{number<std::uint32_t>(), number<std::uint32_t>(), text(),
                                                            text(), std::nullopt, number<std::uint64_t>(),
                                                            number<std::uint64_t>()};
        // `tensor` starts as `std::nullopt` and is set in half the regions, so both optional forms
        // are written.
        if (random_() % 2 == 0) region.tensor = number<std::uint64_t>();
        tile.regions.push_back(std::move(region));
      }
      out.tiles.push_back(std::move(tile));
    }
    return out;
  }

 private:
  // The single engine behind every draw; each call yields a full 64-bit value.
  std::mt19937_64 random_;
};

}  // namespace tessel_io::testing
