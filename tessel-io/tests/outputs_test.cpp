// Outputs replaced whole or not at all, and inputs read with a limit, in a
// scratch directory of their own.

#include <catch2/catch.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "tessel_io/files.hpp"
#include "tessel_io/outputs.hpp"
#include "tessel_testing/matchers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessel_io;
using tessel_testing::fails_with;
using tessel_testing::is_ok;

// A fresh directory, made the working directory so paths read as in a
// command line; removed with everything in it at the end.
class Scratch {
 public:
  // Names the directory by process id so that test processes running at once do not share it.
  // remove_all first clears anything left under that name by an earlier run.
  Scratch() : previous_(fs::current_path()) {
    directory_ = fs::temp_directory_path() / ("tessel-outputs-test-" + std::to_string(getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    fs::current_path(directory_);
  }
  ~Scratch() {
    // Restores the previous working directory before deleting the scratch one, so later tests do
    // not run in a directory that no longer exists.
    fs::current_path(previous_);
    fs::remove_all(directory_);
  }
  // Copying is deleted, because a copy's destructor would delete the directory and switch
  // directories while the original still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  fs::path previous_;
  fs::path directory_;
};

// Opens in binary mode and truncates, so text is written byte for byte. No error is checked, and a
// failure shows up later as a content mismatch.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Reads the whole file in binary mode. A missing file gives an empty string rather than an error.
std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The names in the working directory, temporaries included.
std::size_t entries() { return static_cast<std::size_t>(std::distance(fs::directory_iterator("."), fs::directory_iterator())); }

}  // namespace

// Both outputs are held back until commit. a.txt keeps its old text and b.txt does not exist until
// then.
TEST_CASE("an output set replaces its targets only at commit") {
  const Scratch scratch;
  put("a.txt", "old a");
  {
    OutputSet outputs;
    REQUIRE_THAT(outputs.add("a.txt", "new a"), is_ok());
    REQUIRE_THAT(outputs.add("b.txt", "new b"), is_ok());
    CHECK(contents("a.txt") == "old a");
    CHECK_FALSE(fs::exists("b.txt"));
    REQUIRE_THAT(outputs.commit(), is_ok());
  }
  CHECK(contents("a.txt") == "new a");
  CHECK(contents("b.txt") == "new b");
  // Two entries, a.txt and b.txt, show that commit left no temporary behind.
  CHECK(entries() == 2);
}

// Destroying an uncommitted set, including an output written through the stream that add(path)
// returns, leaves old targets untouched, creates no new ones and removes their temporaries.
TEST_CASE("an output set never committed changes nothing and leaves no temporary") {
  const Scratch scratch;
  put("a.txt", "old a");
  {
    OutputSet outputs;
    REQUIRE_THAT(outputs.add("a.txt", "new a"), is_ok());
    auto stream = outputs.add("b.txt");
    REQUIRE_THAT(stream, is_ok());
    **stream << "half of b";
  }
  CHECK(contents("a.txt") == "old a");
  CHECK_FALSE(fs::exists("b.txt"));
  CHECK(entries() == 1);
}

// Writing through link.txt replaces data/real.txt. The link itself stays a symlink, and the target
// keeps its 0640 mode (owner read-write, group read).
TEST_CASE("a symlink output stays a symlink and the file it names is replaced, keeping its permission bits") {
  const Scratch scratch;
  fs::create_directory("data");
  put("data/real.txt", "old");
  REQUIRE(chmod("data/real.txt", 0640) == 0);
  fs::create_symlink("data/real.txt", "link.txt");
  OutputSet outputs;
  REQUIRE_THAT(outputs.add("link.txt", "new"), is_ok());
  REQUIRE_THAT(outputs.commit(), is_ok());
  CHECK(fs::is_symlink("link.txt"));
  CHECK(contents("data/real.txt") == "new");
  CHECK((fs::status("data/real.txt").permissions() & fs::perms::mask) ==
        (fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read));
  // Only real.txt remains in data, so no temporary is left beside the target.
  CHECK(std::distance(fs::directory_iterator("data"), fs::directory_iterator()) == 1);
}

// Commit replaces outputs in the order they were added. b fails because a non-empty directory now
// stands in its place, after a.txt was already replaced and before c.txt.
TEST_CASE("a failed rename names the outputs already replaced and removes the other temporaries") {
  const Scratch scratch;
  OutputSet outputs;
  REQUIRE_THAT(outputs.add("a.txt", "new a"), is_ok());
  REQUIRE_THAT(outputs.add("b", "new b"), is_ok());
  REQUIRE_THAT(outputs.add("c.txt", "new c"), is_ok());
  // A directory with something in it takes b's place before the commit.
  fs::create_directory("b");
  put("b/inside", "");
  CHECK_THAT(outputs.commit(), fails_with("cannot write b: Is a directory (already replaced: a.txt)"));
  CHECK(contents("a.txt") == "new a");
  CHECK_FALSE(fs::exists("c.txt"));
  // The two entries are a.txt and the directory b, so c's temporary was removed.
  CHECK(entries() == 2);
}

// add creates each temporary at once, as the count of three entries shows.
// remove_output_temporaries takes no set, so it can run where only global state is reachable.
TEST_CASE("removing the temporaries, as on a signal, leaves the targets as they were") {
  const Scratch scratch;
  put("a.txt", "old a");
  OutputSet outputs;
  REQUIRE_THAT(outputs.add("a.txt", "new a"), is_ok());
  REQUIRE_THAT(outputs.add("b.txt", "new b"), is_ok());
  CHECK(entries() == 3);
  remove_output_temporaries();
  CHECK(entries() == 1);
  CHECK(contents("a.txt") == "old a");
}

// Runs without Scratch. /dev/null takes the written bytes in place, and naming it as both input
// and output is not refused as the same file.
TEST_CASE("a device output is written in place") {
  OutputSet outputs;
  REQUIRE_THAT(outputs.add("/dev/null", "bytes"), is_ok());
  CHECK_THAT(outputs.commit(), is_ok());
  CHECK_THAT(check_output_files(std::vector<fs::path>{"/dev/null"}, std::vector<fs::path>{"/dev/null"}), is_ok());
}

// add checks each target when it is added, not at commit. It also compares files rather than
// spellings, so "./a.txt" collides with "a.txt".
TEST_CASE("an output that cannot be made is refused by add") {
  const Scratch scratch;
  fs::create_directory("dir");
  OutputSet outputs;
  CHECK_THAT(outputs.add("missing/a.txt"), fails_with("cannot write missing/a.txt: No such file or directory"));
  CHECK_THAT(outputs.add("dir"), fails_with("cannot write dir: Is a directory"));
  REQUIRE_THAT(outputs.add("a.txt"), is_ok());
  CHECK_THAT(outputs.add("./a.txt"), fails_with("outputs a.txt and ./a.txt are the same file"));
}

// Inputs and outputs are compared as files, not as names. A relative path with "..", a symlink in
// either direction and a hard link are all caught.
TEST_CASE("an output that is an input or another output is refused, however it is named") {
  const Scratch scratch;
  fs::create_directory("dir");
  put("in.json", "{}");
  put("other.json", "{}");
  fs::create_symlink("in.json", "link.json");
  fs::create_hard_link("in.json", "hard.json");
  // The last two rows must pass: a distinct existing file, and a missing input with a second
  // output named "-".
  const auto [input, output, second_output, message] = GENERATE(table<std::string, std::string, std::string, std::string>({
      {"in.json", "./in.json", "", "output ./in.json is the same file as input in.json"},
      {"in.json", "dir/../in.json", "", "output dir/../in.json is the same file as input in.json"},
      {"in.json", "link.json", "", "output link.json is the same file as input in.json"},
      {"link.json", "in.json", "", "output in.json is the same file as input link.json"},
      {"in.json", "hard.json", "", "output hard.json is the same file as input in.json"},
      {"in.json", "out.json", "./out.json", "outputs out.json and ./out.json are the same file"},
      {"in.json", "out.json", "dir/../out.json", "outputs out.json and dir/../out.json are the same file"},
      {"in.json", "other.json", "link.json", "output link.json is the same file as input in.json"},
      {"in.json", "out.json", "other.json", ""},
      {"missing.json", "out.json", "-", ""},
  }));
  CAPTURE(input, output, second_output);
  std::vector<fs::path> outputs{output};
  // An empty second_output means the row has only one output.
  if (!second_output.empty()) outputs.emplace_back(second_output);
  const std::vector<fs::path> inputs{input};
  if (message.empty()) {
    CHECK_THAT(check_output_files(inputs, outputs), is_ok());
  } else {
    CHECK_THAT(check_output_files(inputs, outputs), fails_with(message));
  }
}

// A file exactly at the limit is read, and one byte over is refused. /dev/zero never ends, so the
// limit also stops endless reads. The message names the setting that sets the limit.
TEST_CASE("reading stops at the input limit") {
  const Scratch scratch;
  put("ten.bin", "0123456789");
  const auto [path, limit, message] = GENERATE(table<std::string, std::uint64_t, std::string>({
      {"ten.bin", 10, ""},
      {"ten.bin", 9, "ten.bin: larger than the 9-byte input limit (--max-input-bytes)"},
      {"ten.bin", 0, "ten.bin: larger than the 0-byte input limit (--max-input-bytes)"},
      {"/dev/zero", 100000, "/dev/zero: larger than the 100000-byte input limit (--max-input-bytes)"},
      {"/dev/null", 0, ""},
  }));
  CAPTURE(path, limit);
  const auto read = read_file(path, {.max_bytes = limit, .setting = "--max-input-bytes"});
  if (message.empty()) {
    CHECK_THAT(read, is_ok());
  } else {
    CHECK_THAT(read, fails_with(message));
  }
}
