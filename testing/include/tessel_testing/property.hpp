#pragma once
// Property checks for fuzz targets, which run without a test framework: a
// broken property prints what broke and aborts, which libFuzzer and the
// corpus replay both report as a failure with the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessel_testing {

[[noreturn]] inline void property_failed(std::string_view what) {
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool condition, std::string_view what) {
  if (!condition) property_failed(what);
}

}  // namespace tessel_testing
