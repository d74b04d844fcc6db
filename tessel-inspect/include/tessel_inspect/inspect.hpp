#pragma once
// The whole public API of tessel::inspect.

#include "tessel_inspect/trace/chrome_trace.hpp"      // IWYU pragma: export
#include "tessel_inspect/trace/profile_summary.hpp"   // IWYU pragma: export
#include "tessel_inspect/trace/profile_timeline.hpp"  // IWYU pragma: export
