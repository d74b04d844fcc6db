#pragma once
// Outputs replaced whole or not at all.
//
// An `OutputSet` is the outputs of one run. `add` opens a temporary file in
// the target's directory (the directory of the file a symlink names, when the
// target is a symlink, so the link stays and what it names is replaced) and
// returns a stream onto it; `commit` flushes, syncs and closes every
// temporary and then renames each over its target, in the order they were
// added. Until `commit`, no target is touched: a run that fails, throws or
// runs out of memory on the way leaves every existing output as it was, and
// the destructor removes the temporaries. A target that exists keeps its
// permission bits; a new one gets 0666 less the umask.
//
// If a rename itself fails, `commit` removes the temporaries not yet renamed
// and its error says which outputs were already replaced:
// "cannot write b.json: Permission denied (already replaced: a.json)".
//
// `check_output_files` runs before anything is read: an output that is the
// same file as an input (same device and inode once symlinks are followed,
// whatever the spelling or hard link) or as another output is refused.
//
// Paths in messages are the caller's spellings.

#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "tessel/error.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_io {

// The name by which inputs and outputs mean standard input and output.
inline constexpr std::string_view STANDARD_STREAM = "-";

// Refuses an output that is one of the inputs ("output x.json is the same
// file as input graph.json") or the same file as an earlier output ("outputs
// a.json and b.json are the same file"). An input named "-" is standard
// input, compared by what it is open on. Only regular files are compared (a
// device or a pipe loses nothing by being written), and neither an output
// named "-" (standard output) nor an input that does not exist.
[[nodiscard]] tessel::Result<void> check_output_files(std::span<const std::filesystem::path> inputs,
                                                      std::span<const std::filesystem::path> outputs);

// Removes the temporaries of every output set of the process; safe to call
// from a signal handler, so that an interrupted run leaves none behind.
void remove_output_temporaries() noexcept;

class OutputSet {
 public:
  OutputSet();
  ~OutputSet();  // removes every temporary not renamed
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A stream onto a new temporary file for `target`, valid until `commit` or
  // the set's end. A failed write shows in the stream's state and is
  // reported by `commit`. Fails with "cannot write {target}: {reason}" when
  // the temporary cannot be made, or when `target` was already added.
  [[nodiscard]] tessel::Result<std::ostream*> add(const std::filesystem::path& target);

  // `add` with the whole contents at once.
  [[nodiscard]] tessel::Result<void> add(const std::filesystem::path& target, std::string_view bytes);

  // Fails with "cannot write {target}: {reason}" for the first output a
  // write has failed on so far (after flushing them), as `commit` would.
  [[nodiscard]] tessel::Result<void> check_writes();

  // Completes every temporary and renames each over its target; after a
  // failure nothing is left to commit.
  [[nodiscard]] tessel::Result<void> commit();

  // Removes every temporary not renamed; nothing is committed afterwards.
  void discard() noexcept;

 private:
  struct Output;
  std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace tessel_io
TESSEL_PUBLIC_END
