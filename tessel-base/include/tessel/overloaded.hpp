#pragma once
// An overload set built from lambdas, for visiting a variant:
//
//   kind.visit(tessel::Overloaded{
//       [](const AllocationKind::Home&) { ... },
//       [](const AllocationKind::HomeAlias& alias) { ... },
//       [](const AllocationKind::ExchangeStaging& staging) { ... },
//   });

#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace tessel
TESSEL_PUBLIC_END
