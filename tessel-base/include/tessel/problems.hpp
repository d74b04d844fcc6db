#pragma once
// Problems found in a record by a consistency check, each located by the
// JSON Pointer of the value at fault in the record's document.
//
// The checks of the libraries (`check_schedule`, `check_executable_graph`,
// ...) read a record that parsed, change nothing and return every value that
// refers to something that does not exist or that the machine cannot run, in
// document order. `CheckOptions::limit` stops a check after that many
// problems (a caller that refuses the record on the first needs only one).
// A check costs one pass over the record, and builds text only for the
// problems it returns.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

// One problem of a record.
struct Problem {
  std::string path;     // JSON Pointer of the value at fault: "/schedule/allocations/17/tile"
  std::string message;  // what is wrong with it, lower case: "tile 9 is outside the 8-tile schedule"

  bool operator==(const Problem&) const = default;
};

struct CheckOptions {
  std::optional<std::size_t> limit;  // collect at most this many problems (the first in document order); all when absent
};

// The problems of one check, up to the limit of its options.
class ProblemList {
 public:
  explicit ProblemList(const CheckOptions& options) : limit_(options.limit) {}

  // True once the limit is reached: the check may stop.
  [[nodiscard]] bool full() const noexcept { return limit_ && problems_.size() >= *limit_; }

  // Adds a problem unless the list is full.
  void add(std::string path, std::string message) {
    if (!full()) problems_.push_back(Problem{std::move(path), std::move(message)});
  }

  // Adds the problems of another check, up to the limit.
  void add_all(std::vector<Problem> problems) {
    for (Problem& problem : problems) {
      if (full()) return;
      problems_.push_back(std::move(problem));
    }
  }

  // The remaining room under the limit, as options for a nested check.
  [[nodiscard]] CheckOptions remaining() const noexcept {
    if (!limit_) return {};
    return CheckOptions{*limit_ - std::min(*limit_, problems_.size())};
  }

  [[nodiscard]] std::vector<Problem> take() && { return std::move(problems_); }

 private:
  std::optional<std::size_t> limit_;
  std::vector<Problem> problems_;
};

}  // namespace tessel

// "{path}: {message}", as the tool prints a problem.
template <>
struct TESSEL_EXPORT fmt::formatter<tessel::Problem> {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
  template <class Context>
  auto format(const tessel::Problem& problem, Context& context) const {
    return fmt::format_to(context.out(), "{}: {}", problem.path, problem.message);
  }
};
TESSEL_PUBLIC_END
