#pragma once
// The whole public API of tessel::io.

#include "tessel_io/documents.hpp"   // IWYU pragma: export
#include "tessel_io/f143_files.hpp"  // IWYU pragma: export
#include "tessel_io/files.hpp"       // IWYU pragma: export
#include "tessel_io/outputs.hpp"     // IWYU pragma: export
