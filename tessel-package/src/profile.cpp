/*
 * Implements the two debug formatters declared in the profile header. A step kind prints as its
 * bare variant name; a metadata entry prints as a struct-like line with both strings passed
 * through tessel::quoted.
 */
#include "tessel_package/profile.hpp"

#include "tessel/text.hpp"

fmt::format_context::iterator fmt::formatter<tessel_package::ProfileStepKind>::format(
    tessel_package::ProfileStepKind kind, fmt::format_context& context) const {
  using tessel_package::ProfileStepKind;
  // There is no default label, so each listed enumerator returns inside the switch and any other
  // stored byte falls through to the numeric form below.
  switch (kind) {
    case ProfileStepKind::Exchange: return fmt::format_to(context.out(), "Exchange");
    case ProfileStepKind::Compute: return fmt::format_to(context.out(), "Compute");
    case ProfileStepKind::Synchronization: return fmt::format_to(context.out(), "Synchronization");
    case ProfileStepKind::Idle: return fmt::format_to(context.out(), "Idle");
  }
  // A code outside the enumeration, e.g. a byte read from elsewhere.
  return fmt::format_to(context.out(), "ProfileStepKind({})", static_cast<unsigned>(kind));
}

fmt::format_context::iterator fmt::formatter<tessel_package::ProfileMetadata>::format(
    const tessel_package::ProfileMetadata& entry, fmt::format_context& context) const {
  // Doubled braces are fmt's escape for literal braces.
  return fmt::format_to(context.out(), "ProfileMetadata {{ name: {}, value: {} }}", tessel::quoted(entry.name),
                        tessel::quoted(entry.value));
}
