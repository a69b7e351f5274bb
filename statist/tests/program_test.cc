// The program's whole outputs (standard output and standard error, with
// their backspaces) for the edge cases of the scan and the report, and its
// command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

using statist_test::Child;
using statist_test::run;
using statist_test::statist_path;

namespace {

const std::string kFirstProgress = "    0K\b\b\b\b\b\b";
const std::string kUsage =
    "Usage: statist [-gx...] < sample_file\nPress INTR to display current values\n";
const std::string kNoMatchReport =
    "Non-monotonities are in: 60, 61, \b\b.\n"
    "0,0,0,0,2,60,0,0 (uncertainty = 2)\n"
    "Average match length: 0.00\n"
    "Sigma: 0.0\n"
    "References: 0\n";
// The code when every match falls into class 0.
const std::string kClassZeroCode =
    "Non-monotonities are in: 59, 60, 61, \b\b.\n"
    "1,0,0,0,0,3,58,0 (uncertainty = 3)\n";

std::string percentiles(int length) {
  std::string lines;
  for (const char* p : {"99.9", "99.5", "99.0", "97.0", "95.0", "90.0", "80.0", "70.0", "50.0"})
    lines += std::string("Percentile ") + p + ": " + std::to_string(length) + "\n";
  return lines;
}

std::string class_zero_report(const std::string& average, int percentile, const std::string& sigma,
                              int references) {
  return kClassZeroCode + "Average match length: " + average + "\n" + percentiles(percentile) +
         "Sigma: " + sigma + "\nReferences: " + std::to_string(references) + "\n";
}

// Bytes 0x80 to 0xFF in which no three-byte sequence occurs twice.
std::string unrepeated(size_t size) {
  std::set<unsigned> seen;
  std::string s = "\x80\x81";
  unsigned state = 7;
  while (s.size() < size) {
    for (int tries = 0; tries < 100000; ++tries) {
      state = state * 1103515245u + 12345u;
      const unsigned char next = static_cast<unsigned char>(0x80 | ((state >> 16) & 0x7f));
      const unsigned key = static_cast<unsigned char>(s[s.size() - 2]) << 16 |
                           static_cast<unsigned char>(s.back()) << 8 | next;
      if (seen.insert(key).second) {
        s += static_cast<char>(next);
        break;
      }
    }
  }
  return s;
}

struct EdgeCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;
};

std::vector<EdgeCase> edge_cases() {
  const std::string lazy = "abcQQQ-bcdefgh-abcdefgh.";
  // abc (distance 15) and defgh (distance 8), taken at once.
  const std::string two_at_once = kClassZeroCode + "Average match length: 4.00\n" + percentiles(5) +
                                  "Sigma: 1.0\nReferences: 2\n";
  const std::string first = unrepeated(5000);
  const std::string around = unrepeated(255) + "ABCDEFGH" + "abcdefghijklmnopqrst" + "ABCDEFGH";
  return {
      {"empty input", {}, "", kNoMatchReport, ""},
      {"two bytes", {}, "ab", kNoMatchReport, kFirstProgress},
      {"abc five times",
       {},
       "abcabcabcabcabc",
       class_zero_report("12.00", 12, "0.0", 1),
       kFirstProgress},
      {"ten zero bytes",
       {},
       std::string(10, '\0'),
       class_zero_report("10.00", 10, "0.0", 1),
       kFirstProgress},
      // 256 and 43 at distance 1.
      {"300 of one letter",
       {},
       std::string(300, 'a'),
       class_zero_report("149.50", 256, "106.5", 2),
       kFirstProgress},
      {"lazy step at level 0", {}, lazy, class_zero_report("7.00", 7, "0.0", 1), kFirstProgress},
      {"lazy step at level 5",
       {"-ggggg"},
       lazy,
       class_zero_report("7.00", 7, "0.0", 1),
       kFirstProgress},
      {"no lazy step at level 6", {"-gggggg"}, lazy, two_at_once, kFirstProgress},
      {"no lazy step at level 7", {"-ggggggg"}, lazy, two_at_once, kFirstProgress},
      // 127 >> 40 would be undefined: every level from 7 on searches once.
      {"no lazy step at level 40", {"-" + std::string(40, 'g')}, lazy, two_at_once, kFirstProgress},
      {"match at distance 5000",
       {},
       first + first.substr(0, 100),
       "Non-monotonities are in: 39, 59, 60, 61, \b\b.\n"
       "1,0,0,0,0,3,58,0 (uncertainty = 9)\n"
       "Average match length: 100.00\n" +
           percentiles(100) + "Sigma: 0.0\nReferences: 1\n",
       kFirstProgress + "    4K\b\b\b\b\b\b"},
      // The first ABCDEFGH starts at position 8,192, held at index 0.
      {"match from the wrapped index",
       {},
       around,
       class_zero_report("8.00", 8, "0.0", 1),
       kFirstProgress},
  };
}

TEST(StatistProgram, EdgeCasesGiveTheWholeOutput) {
  for (const auto& c : edge_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{statist_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto got = run(argv, c.input);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, c.err);
  }
}

// A progress output is due once the bytes read are above the next multiple
// of 4,096: an input of exactly 4,096 k bytes gets k of them, one byte more
// gets k + 1. Each shows the 4 K just passed (a step reads at most 257 bytes).
TEST(StatistProgram, ProgressOnceAboveEach4096BytesRead) {
  for (const size_t size : {1u, 4095u, 4096u, 4097u, 8192u, 8193u, 12288u}) {
    SCOPED_TRACE(size);
    std::string progress;
    char field[32];
    for (size_t k = 0; k * 4096 < size; ++k) {
      std::snprintf(field, sizeof field, "%5dK\b\b\b\b\b\b", static_cast<int>(4 * k));
      progress += field;
    }
    const auto got = run({statist_path()}, statist_test::word_text(size, 8));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, progress);
  }
}

TEST(StatistProgram, LevelsAddUpOverAllArguments) {
  // iax and abx share a hash: with depth 1 the search ends at the second
  // without finding the first iax, with depth 2 it goes on to it. A match of
  // 130 is taken at once with depth 128; with 512 the lazy step finds a
  // longer one a byte later.
  const std::string a = unrepeated(400);
  const std::string text = statist_test::word_text(30000, 3) + "iaxQ-abxR-iaxS" + a + "|" +
                           a.substr(1, 129) + a.substr(131) + "|" + a.substr(0, 130) +
                           a.substr(131);
  auto output = [&](std::vector<std::string> args) {
    args.insert(args.begin(), statist_path());
    return run(args, text).out;
  };
  // The depths 512, 128, 64, 32, 16, 8, 4, 2 and 1 each scan differently.
  std::set<std::string> distinct;
  for (const char* level :
       {"-x", "-", "-g", "-gg", "-ggg", "-gggg", "-ggggg", "-gggggg", "-ggggggg"})
    distinct.insert(output({level}));
  ASSERT_EQ(distinct.size(), 9u);

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> same_as;
  } cases[] = {
      {{}, {"-"}},
      {{"-g", "-x"}, {}},
      {{"-gx"}, {}},
      {{"-xg", "-", "-"}, {}},
      {{"-g", "-g"}, {"-gg"}},
      {{"-gxgg", "-x", "-g"}, {"-gg"}},
      {{"-xx"}, {"-x"}},  // 512 for every negative level
      {{"-x", "-xgx"}, {"-x"}},
      {{"-gggg", "-gggg"}, {"-ggggggg"}},  // 1 for every level from 7
      {{"-" + std::string(33, 'g')}, {"-ggggggg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(output(c.args), output(c.same_as));
  }
}

TEST(StatistProgram, AnyOtherArgumentGivesTheUsageWithoutReadingInput) {
  const std::vector<std::vector<std::string>> cases = {
      {"bad"}, {"g"}, {""}, {"--"}, {"-gy"}, {"-G"}, {"-g", "-q"}, {"-x", "x"}, {"-g-x"}};
  const std::string input(100, 'z');
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> argv{statist_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv);
    ASSERT_TRUE(child.write_input(input));
    EXPECT_TRUE(child.wait_until([&] { return child.ended(); }));
    EXPECT_EQ(child.input_pending(), 100);
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, kUsage);
  }
}

// A page of this process whose last bytes are `tail` and after which nothing
// is mapped: read through /proc/self/mem from there, a file gives those bytes
// and then fails with EIO. The page is placed far from every usual mapping
// (the sanitizers' included), so that nothing comes to lie after it.
class PageBeforeAHole {
 public:
  explicit PageBeforeAHole(const std::string& tail) {
    const long page = sysconf(_SC_PAGESIZE);
    for (const uintptr_t at : {uintptr_t{0x500000000000}, uintptr_t{0x480000000000}}) {
      void* p = mmap(reinterpret_cast<void*>(at), 2 * page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED) continue;
      if (p != reinterpret_cast<void*>(at)) {
        munmap(p, 2 * page);
        continue;
      }
      munmap(static_cast<char*>(p) + page, page);
      page_ = static_cast<char*>(p);
      size_ = page;
      break;
    }
    if (!page_) return;
    tail.copy(page_ + size_ - tail.size(), tail.size());
    fd_ = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) lseek(fd_, reinterpret_cast<off_t>(page_ + size_ - tail.size()), SEEK_SET);
  }
  ~PageBeforeAHole() {
    if (fd_ >= 0) close(fd_);
    if (page_) munmap(page_, size_);
  }
  PageBeforeAHole(const PageBeforeAHole&) = delete;
  PageBeforeAHole& operator=(const PageBeforeAHole&) = delete;
  // Standard input for statist, at the tail's first byte.
  int fd() const { return fd_; }

 private:
  char* page_ = nullptr;
  long size_ = 0;
  int fd_ = -1;
};

// A read error is no end of the input: what was counted before it is
// reported on standard output, then the error on standard error, and the
// status is 1 instead of the 0 of a whole scan.
TEST(StatistProgram, ReadErrorIsReportedAfterWhatWasCounted) {
  const std::string abc = "abcabcabcabcabc";
  PageBeforeAHole hole(abc);
  ASSERT_GE(hole.fd(), 0);
  const int folder = open(SOURCE_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const int nothing = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);  // offset 0: EIO at once
  ASSERT_GE(nothing, 0);
  const struct {
    const char* name;
    int input;
    std::string out;
    std::string err;
  } cases[] = {
      {"a folder", folder, kNoMatchReport, "statist: cannot read the input: Is a directory\n"},
      {"EIO at once", nothing, kNoMatchReport,
       "statist: cannot read the input: Input/output error\n"},
      {"EIO after abc five times", hole.fd(), class_zero_report("12.00", 12, "0.0", 1),
       kFirstProgress + "statist: cannot read the input: Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child child({statist_path()}, -1, c.input);
    const int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(child.out, c.out);
    EXPECT_EQ(child.err, c.err);
  }
  close(folder);
  close(nothing);
}

}  // namespace

namespace {

// A report that standard output does not take whole is said on standard
// error with the cause, after what the scan says, and the status is 1.
TEST(StatistProgram, ReportThatCannotBeWrittenGivesStatusOne) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  const struct {
    const char* name;
    int output;
    std::string err;
  } cases[] = {
      {"a full disk", full, "statist: cannot write the report: No space left on device\n"},
      {"open only for reading", read_only,
       "statist: cannot write the report: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child child({statist_path()}, c.output);
    ASSERT_TRUE(child.write_input("abcabcabcabcabc"));
    const int status = child.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(child.err, kFirstProgress + c.err);
  }
  close(full);
  close(read_only);
}

}  // namespace
