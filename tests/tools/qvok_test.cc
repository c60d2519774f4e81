// Tests of qvok: packing, listing, extracting and verifying asset archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/archive_writer.h"
#include "base/logging.h"
#include "qvok/entry_name.h"
#include "qvok/file_io.h"
#include "qvok/progress_line.h"
#include "qvok/qvok_commands.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Text that bzip2 shrinks well.
std::string compressible_text() {
  std::string text = "{\n";
  for (int i = 0; i < 100; ++i) text += "  \"error.console.arch\": \"No variant for $1.\",\n";
  return text + "}\n";
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class QvokTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved_log_level = logging::GetMinLogLevel();
    logging::SetMinLogLevel(logging::LOG_ERROR);
  }
  void TearDown() override { logging::SetMinLogLevel(m_saved_log_level); }

  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  void put(const std::string& name, const std::string& content) const {
    fs::create_directories(fs::path(path(name)).parent_path());
    write_bytes(path(name), content);
  }

  std::string read(const std::string& name) const { return read_bytes(path(name)); }

  // The regular files under `name`, relative to it, sorted.
  std::vector<std::string> files_under(const std::string& name) const {
    std::vector<std::string> files;
    if (!fs::exists(path(name))) return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path(name))) {
      if (entry.is_regular_file())
        files.push_back(entry.path().lexically_relative(path(name)).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Runs qvok in this process with `input` as its standard input.
  Outcome qvok(const std::vector<std::string>& args, const std::string& input = "",
               bool terminals = false) const {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_qvok(args, {in, out, err, terminals, terminals});
    return {status, out.str(), err.str()};
  }

  // Writes an archive made by the writer itself, so that its names skip the tool's checks.
  void put_archive(const std::string& name, const std::vector<ArchiveEntry>& entries) const {
    put(name, write_archive(entries, ArchiveCompression::kWhenSmaller));
  }

  const TempDir m_temp{"qvok_test"};
  const std::string& m_dir = m_temp.path();
  int m_saved_log_level = 0;
};

TEST(EntryNameFaultTest, AcceptsPlainRelativeNamesOnly) {
  const struct {
    std::string name;
    std::string fault;
  } kCases[] = {
      {"l10n/en.json", ""},
      {"a\\b", ""},
      {"..a/b..", ""},
      {".hidden", ""},
      {"", "is empty"},
      {"/abs", "is absolute"},
      {"a//b", "has an empty component"},
      {"a/", "has an empty component"},
      {"./a", "has a \".\" component"},
      {"a/./b", "has a \".\" component"},
      {"../evil", "has a \"..\" component"},
      {"a/..", "has a \"..\" component"},
      {std::string("a\0b", 3), "holds a NUL byte"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(entry_name_fault(kCases[i].name), kCases[i].fault) << "case " << i;
  }
}

TEST_F(QvokTest, PackListVerifyExtractRoundTrip) {
  const struct {
    std::string name;
    std::string content;
  } kFiles[] = {
      {"l10n/en.json", compressible_text()},
      {"blob.bin", incompressible(4096)},
      {"empty.txt", ""},
      {"a/b/c/deep.txt", "deep"},
  };
  for (const auto& file : kFiles) put("src/" + file.name, file.content);
  const struct {
    const char* option;
    const char* json_kind;  // what the compressible file is stored as
  } kModes[] = {{"", "bzip2"}, {"--store", "raw"}};
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.option);
    std::vector<std::string> pack = {"pack", path("out.qvok"), "-C", path("src")};
    if (*mode.option) pack.push_back(mode.option);
    for (const auto& file : kFiles) pack.push_back(file.name);
    const Outcome packed = qvok(pack);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");

    const Outcome listed = qvok({"list", path("out.qvok")});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::istringstream lines(listed.out);
    for (const auto& file : kFiles) {
      size_t stored = 0;
      size_t size = 0;
      std::string kind;
      std::string name;
      lines >> stored >> size >> kind >> name;
      EXPECT_EQ(name, file.name);
      EXPECT_EQ(size, file.content.size()) << file.name;
      const bool is_json = file.name == "l10n/en.json";
      EXPECT_EQ(kind, is_json ? mode.json_kind : "raw") << file.name;
      EXPECT_EQ(stored < size, kind == "bzip2") << file.name;
    }
    std::string rest;
    EXPECT_FALSE(lines >> rest) << "extra output: " << rest;

    const Outcome verified = qvok({"verify", path("out.qvok")});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "archive \"" + path("out.qvok") + "\" is sound: 4 entries\n");

    fs::remove_all(path("dest"));
    const Outcome extracted = qvok({"extract", path("out.qvok"), "-C", path("dest")});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(files_under("dest"), files_under("src"));
    for (const auto& file : kFiles) EXPECT_EQ(read("dest/" + file.name), file.content) << file.name;
  }
}

TEST_F(QvokTest, PackIsReproducibleAndHoldsExactlyTheWritersBytes) {
  put("src/b.txt", compressible_text());
  put("src/a.txt", "a");
  for (const char* archive : {"one.qvok", "two.qvok"}) {
    ASSERT_EQ(qvok({"pack", path(archive), "-C", path("src"), "b.txt", "a.txt"}).status, 0);
  }
  EXPECT_EQ(read("one.qvok"), read("two.qvok"));
  EXPECT_EQ(read("one.qvok"), write_archive({{"b.txt", compressible_text()}, {"a.txt", "a"}},
                                            ArchiveCompression::kWhenSmaller));
}

TEST_F(QvokTest, PackRefusesUnfitNamesAndLeavesNoArchive) {
  put("src/ok.txt", "ok");
  const struct {
    const char* name;
    const char* fault;
  } kCases[] = {
      {"../evil", "has a \"..\" component"}, {"/abs", "is absolute"},
      {"a//b", "has an empty component"},    {"./a/./ok.txt", "has a \".\" component"},
      {"x/..", "has a \"..\" component"},    {"", "is empty"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Outcome run =
        qvok({"pack", path("out.qvok"), "-C", path("src"), "ok.txt", kCases[i].name});
    EXPECT_EQ(run.status, 1) << "case " << i;
    EXPECT_EQ(run.err, "qvok: cannot pack \"" + std::string(kCases[i].name) +
                           "\": the entry name " + kCases[i].fault + "\n")
        << "case " << i;
    EXPECT_EQ(files_under(""), std::vector<std::string>{"src/ok.txt"}) << "case " << i;
  }
}

TEST_F(QvokTest, FailedPackKeepsThePreviousArchiveAndNoTemporary) {
  put("src/Readme.txt", "r");
  put("src/README.TXT", "R");
  put("out.qvok", "previous");
  const struct {
    std::vector<std::string> files;
    std::string error;
  } kCases[] = {
      {{"Readme.txt", "missing.txt"},
       "qvok: cannot pack \"missing.txt\": No such file or directory\n"},
      {{"Readme.txt", "README.TXT"},
       "qvok: cannot pack \"README.TXT\": an earlier entry has the same name (letter case "
       "aside)\n"},
      {{"."},
       "qvok: cannot pack \"Readme.txt\": an earlier entry has the same name (letter case "
       "aside)\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::vector<std::string> args = {"pack", path("out.qvok"), "-C", path("src")};
    args.insert(args.end(), kCases[i].files.begin(), kCases[i].files.end());
    const Outcome run = qvok(args);
    EXPECT_EQ(run.status, 1) << "case " << i;
    EXPECT_EQ(run.err, kCases[i].error) << "case " << i;
    EXPECT_EQ(read("out.qvok"), "previous") << "case " << i;
    EXPECT_EQ(files_under(""),
              (std::vector<std::string>{"out.qvok", "src/README.TXT", "src/Readme.txt"}))
        << "case " << i;
  }
}

TEST_F(QvokTest, PackOntoAFolderFailsAndLeavesItAlone) {
  put("a.txt", "a");
  put("taken.qvok/inside", "");
  fs::create_symlink("taken.qvok", path("link.qvok"));
  for (const char* target : {"taken.qvok", "link.qvok", "/proc/self/cwd"}) {
    const std::string archive = target[0] == '/' ? target : path(target);
    const Outcome run = qvok({"pack", archive, "-C", m_dir, "a.txt"});
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.err, "qvok: cannot write \"" + archive + "\": it is a folder\n") << target;
    EXPECT_EQ(files_under(""), (std::vector<std::string>{"a.txt", "taken.qvok/inside"})) << target;
  }
}

TEST_F(QvokTest, PackWritesWhereTheOutputPathLeadsAndKeepsLinks) {
  put("src/a.txt", compressible_text());
  const std::string expected =
      write_archive({{"a.txt", compressible_text()}}, ArchiveCompression::kWhenSmaller);
  fs::create_directories(path("dir"));
  put("dir/real.qvok", "previous");
  fs::create_symlink("dir/real.qvok", path("link.qvok"));
  fs::create_symlink("new.qvok", path("dir/dangling.qvok"));
  fs::create_symlink(path("link.qvok"), path("chain.qvok"));
  const struct {
    const char* given;
    const char* written;
  } kCases[] = {
      {"link.qvok", "dir/real.qvok"},
      {"dir/dangling.qvok", "dir/new.qvok"},
      {"chain.qvok", "dir/real.qvok"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    write_bytes(path("dir/real.qvok"), "previous");
    const Outcome run = qvok({"pack", path(kCases[i].given), "-C", path("src"), "a.txt"});
    EXPECT_EQ(run.status, 0) << "case " << i << ": " << run.err;
    EXPECT_TRUE(fs::is_symlink(path(kCases[i].given))) << "case " << i;
    EXPECT_EQ(read(kCases[i].written), expected) << "case " << i;
  }
  EXPECT_EQ(files_under("dir"),
            (std::vector<std::string>{"dangling.qvok", "new.qvok", "real.qvok"}));

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::string from_fifo;
  std::thread reader([&] { from_fifo = read_bytes(path("fifo")); });
  const Outcome to_fifo = qvok({"pack", path("fifo"), "-C", path("src"), "a.txt"});
  close(open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK));  // frees a reader qvok never met
  reader.join();
  EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
  EXPECT_EQ(from_fifo, expected);
  EXPECT_EQ(fs::status(path("fifo")).type(), fs::file_type::fifo);

  const Outcome to_stdout = qvok({"pack", "-", "-C", path("src"), "a.txt"});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, expected);
  const Outcome to_terminal = qvok({"pack", "-", "-C", path("src"), "a.txt"}, "", true);
  EXPECT_EQ(to_terminal.status, 1);
  EXPECT_EQ(to_terminal.out, "");
  EXPECT_EQ(to_terminal.err, "qvok: refusing to write an archive to a terminal\n");
}

TEST_F(QvokTest, PackToADescriptorLinkWritesWhereTheDescriptorDoes) {
  put("src/a.txt", compressible_text());
  const std::string expected =
      write_archive({{"a.txt", compressible_text()}}, ArchiveCompression::kWhenSmaller);
  for (const std::string folder : {"/proc/self/fd/", "/dev/fd/"}) {
    put("log", "kept\n");
    const int log = open(path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    const Outcome run = qvok({"pack", folder + std::to_string(log), "-C", path("src"), "a.txt"});
    EXPECT_EQ(run.status, 0) << folder << ": " << run.err;
    EXPECT_EQ(write(log, "after\n", 6), 6) << folder << ": the descriptor stays open";
    close(log);
    EXPECT_EQ(read("log"), "kept\n" + expected + "after\n") << folder;
  }
}

TEST_F(QvokTest, PackOfAFolderTakesItsFilesInNameOrder) {
  const std::vector<std::string> kFiles = {"a-c.txt", "a/x", "b/a.txt", "b/z.txt", "top"};
  for (const std::string name : {"top", "b/z.txt", "a/x", "b/a.txt", "a-c.txt"}) {
    put("src/" + name, "content of " + name);
  }
  fs::create_directories(path("src/empty"));
  std::vector<std::string> files = {"pack", path("files.qvok"), "-C", path("src")};
  files.insert(files.end(), kFiles.begin(), kFiles.end());
  ASSERT_EQ(qvok(files).status, 0);
  const struct {
    std::vector<std::string> args;
    std::string directory;
  } kCases[] = {
      {{"."}, path("src")},
      {{"./"}, path("src")},
      {{"./a-c.txt", "a", "b/", "./top"}, path("src")},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::vector<std::string> args = {"pack", path("tree.qvok"), "-C", kCases[i].directory};
    args.insert(args.end(), kCases[i].args.begin(), kCases[i].args.end());
    const Outcome run = qvok(args);
    EXPECT_EQ(run.status, 0) << "case " << i << ": " << run.err;
    EXPECT_EQ(read("tree.qvok"), read("files.qvok")) << "case " << i;
  }
  ASSERT_EQ(qvok({"pack", path("src/self.qvok"), "-C", path("src"), "."}).status, 0);
  ASSERT_EQ(qvok({"pack", path("src/self.qvok"), "-C", path("src"), "."}).status, 0);
  EXPECT_EQ(read("src/self.qvok"), read("files.qvok")) << "the previous archive was packed";
  ASSERT_EQ(qvok({"pack", path("prefixed.qvok"), "-C", m_dir, "./src/b"}).status, 0);
  EXPECT_EQ(qvok({"list", path("prefixed.qvok")}).out,
            "        18         18 raw   src/b/a.txt\n"
            "        18         18 raw   src/b/z.txt\n");
}

TEST_F(QvokTest, PackRefusesWhatAFolderHoldsBesidesFilesAndFolders) {
  put("src/ok.txt", "ok");
  put("outside.txt", "outside");
  fs::create_directories(path("src/sub"));
  fs::create_directories(path("fifo"));
  fs::create_symlink(path("outside.txt"), path("src/sub/link"));
  ASSERT_EQ(mkfifo(path("fifo/pipe").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {{"src"}, "qvok: cannot pack \"src/sub/link\": it is a symbolic link inside a folder\n"},
      {{"fifo"}, "qvok: cannot pack \"fifo/pipe\": it is neither a regular file nor a folder\n"},
      {{"fifo/pipe"},
       "qvok: cannot pack \"fifo/pipe\": it is neither a regular file nor a folder\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::vector<std::string> args = {"pack", path("out.qvok"), "-C", m_dir};
    args.insert(args.end(), kCases[i].args.begin(), kCases[i].args.end());
    const Outcome run = qvok(args);
    EXPECT_EQ(run.status, 1) << "case " << i;
    EXPECT_EQ(run.err, kCases[i].err) << "case " << i;
    EXPECT_FALSE(fs::exists(path("out.qvok"))) << "case " << i;
  }
  // Given as an operand, a link is followed.
  EXPECT_EQ(qvok({"pack", path("out.qvok"), "-C", m_dir, "src/sub/link"}).status, 0);
}

TEST_F(QvokTest, PackRefusesAFileOf2To31BytesBeforeReadingAny) {
  put("src/small.txt", "small");
  fs::create_directories(path("src/big"));
  const int file = open(path("src/big/sparse.bin").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(ftruncate(file, off_t{1} << 31), 0);  // holes only: no disk used
  close(file);
  const std::string kOperands[] = {"big/sparse.bin", "big"};
  for (const std::string& operand : kOperands) {
    const Outcome run = qvok({"pack", path("out.qvok"), "-C", path("src"), "small.txt", operand});
    EXPECT_EQ(run.status, 1) << operand;
    EXPECT_EQ(run.err,
              "qvok: cannot pack \"big/sparse.bin\": it has 2147483648 bytes; an entry must stay "
              "below 2^31\n")
        << operand;
    EXPECT_FALSE(fs::exists(path("out.qvok"))) << operand;
  }
}

TEST_F(QvokTest, ReadFileChecksWhatItOpenedAndReadsNoFurtherThanTheLimit) {
  put("a.txt", "0123456789");
  fs::create_symlink("a.txt", path("link"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_directories(path("dir"));
  const struct {
    const char* name;
    bool refuse_link;
    uint64_t limit;
    std::string result;  // the content, or the reason after the path
  } kCases[] = {
      {"a.txt", true, 11, "0123456789"},
      {"a.txt", true, 10, "it reaches 10 bytes, and must stay below that"},
      {"link", false, 11, "0123456789"},
      {"link", true, 11, "it is a symbolic link"},
      {"fifo", false, 11, "not a regular file"},
      {"dir", false, 11, "not a regular file"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::string result;
    try {
      result = read_file(path(kCases[i].name), kCases[i].refuse_link, kCases[i].limit);
    } catch (const std::runtime_error& error) {
      const std::string prefix = "cannot read \"" + path(kCases[i].name) + "\": ";
      result = error.what();
      EXPECT_EQ(result.rfind(prefix, 0), 0u) << "case " << i << ": " << result;
      result.erase(0, prefix.size());
    }
    EXPECT_EQ(result, kCases[i].result) << "case " << i;
  }
}

TEST_F(QvokTest, PackWalksATreeDeeperThanTheOpenFilesAllowed) {
  std::string deep = "src";
  for (int level = 0; level < 30; ++level) deep += "/d";
  put(deep + "/leaf.txt", "leaf");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlimit few = {20, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  const Outcome run = qvok({"pack", path("deep.qvok"), "-j", "1", "-C", m_dir, "src"});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(qvok({"verify", path("deep.qvok")}).out,
            "archive \"" + path("deep.qvok") + "\" is sound: 1 entry\n");
}

TEST_F(QvokTest, ListVerifyAndExtractReadTheStandardInputAndFifos) {
  const std::string archive = write_archive({{"l10n/en.json", compressible_text()}, {"b.txt", "b"}},
                                            ArchiveCompression::kWhenSmaller);
  const Outcome listed = qvok({"list", "-"}, archive);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(" bzip2 l10n/en.json\n"), std::string::npos) << listed.out;
  const Outcome verified = qvok({"verify", "-"}, archive);
  EXPECT_EQ(verified.out, "archive \"-\" is sound: 2 entries\n");
  const Outcome extracted = qvok({"extract", "-", "-C", path("out")}, archive);
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read("out/l10n/en.json"), compressible_text());
  const Outcome damaged = qvok({"verify", "-"}, archive.substr(0, archive.size() - 1));
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.err,
            "qvok: archive \"-\" is damaged: the 89-byte index at byte 156 runs past the end of "
            "the 244-byte file\n");

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::thread writer([&] { write_bytes(path("fifo"), archive); });
  const Outcome from_fifo = qvok({"verify", path("fifo")});
  close(open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK));  // frees a writer qvok never met
  writer.join();
  EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;
}

TEST_F(QvokTest, ThreadCountNeverChangesTheArchive) {
  for (int i = 0; i < 30; ++i) {
    const std::string name = "src/f" + std::to_string(i % 7) + "/" + std::to_string(i);
    put(name, i % 3 == 0 ? incompressible(20000 + 997 * i)
                         : compressible_text().substr(0, 100 * i) + std::to_string(i));
  }
  put("src/big.txt", std::string(1200000, 'q') + compressible_text());
  for (const char* threads : {"1", "8"}) {
    const Outcome run = qvok(
        {"pack", path(std::string("j") + threads + ".qvok"), "-j", threads, "-C", m_dir, "src"});
    EXPECT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(read("j1.qvok"), read("j8.qvok"));
  EXPECT_EQ(qvok({"verify", path("j8.qvok")}).out,
            "archive \"" + path("j8.qvok") + "\" is sound: 31 entries\n");
}

TEST_F(QvokTest, QuickWorkShowsNoProgressEvenOnATerminal) {
  put("src/a.txt", "a");
  const Outcome run = qvok({"pack", path("a.qvok"), "-C", path("src"), "."}, "", true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(ProgressLineTest, DrawsAfterItsDelayThenEndsTheLine) {
  constexpr uint64_t kMiB = 1 << 20;
  const PackProgress kSteps[] = {
      {1, 3, kMiB, 3 * kMiB}, {2, 3, 2 * kMiB, 3 * kMiB}, {3, 3, 3 * kMiB, 3 * kMiB}};
  std::ostringstream drawn;
  {
    ProgressLine line(drawn, std::chrono::seconds(0));
    for (const PackProgress& step : kSteps) line.update(step);
  }
  // The second step comes within a tenth of a second of the first, so it is skipped unless
  // the machine stalled between them.
  const std::string first = "\rqvok: packed 1 of 3 entries, 1.0 of 3.0 MiB";
  const std::string second = "\rqvok: packed 2 of 3 entries, 2.0 of 3.0 MiB";
  const std::string last = "\rqvok: packed 3 of 3 entries, 3.0 of 3.0 MiB\n";
  EXPECT_TRUE(drawn.str() == first + last || drawn.str() == first + second + last) << drawn.str();

  std::ostringstream unfinished;
  {
    ProgressLine line(unfinished, std::chrono::seconds(0));
    line.update(kSteps[0]);
  }
  EXPECT_EQ(unfinished.str(), "\rqvok: packed 1 of 3 entries, 1.0 of 3.0 MiB\n");

  std::ostringstream quick;
  {
    ProgressLine line(quick, std::chrono::hours(1));
    for (const PackProgress& step : kSteps) line.update(step);
  }
  EXPECT_EQ(quick.str(), "");
}

TEST_F(QvokTest, PackIntoAMissingDirectoryFails) {
  put("a.txt", "a");
  const Outcome run = qvok({"pack", path("no/such/out.qvok"), "-C", m_dir, "a.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(first_line(run.err).rfind("qvok: cannot create a temporary file beside", 0), 0u)
      << run.err;
}

TEST_F(QvokTest, ExtractRefusesNamesThatLeaveTheDirectoryBeforeWritingAnything) {
  const struct {
    std::string name;
    std::string fault;
    std::string shown = "";  // how the message shows the name, when not as it is
  } kCases[] = {
      {"../evil", "has a \"..\" component"},
      {"/abs", "is absolute"},
      {"a//b", "has an empty component"},
      {"a/./b", "has a \".\" component"},
      {"x/..", "has a \"..\" component"},
      {"", "is empty"},
      {std::string("evil\0.txt", 9), "holds a NUL byte", "evil\\x00.txt"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    put_archive("bad.qvok", {{"good.txt", "ok"}, {kCases[i].name, "bad"}});
    const Outcome run = qvok({"extract", path("bad.qvok"), "-C", path("out/dest")});
    const std::string& shown = kCases[i].shown.empty() ? kCases[i].name : kCases[i].shown;
    EXPECT_EQ(run.status, 1) << "case " << i;
    EXPECT_EQ(run.err, "qvok: refusing to extract from \"" + path("bad.qvok") +
                           "\": entry name \"" + shown + "\" " + kCases[i].fault + "\n")
        << "case " << i;
    EXPECT_EQ(files_under("out"), std::vector<std::string>()) << "case " << i;
    EXPECT_FALSE(fs::exists(path("out/evil"))) << "case " << i;
  }
}

TEST_F(QvokTest, ExtractNeverWritesThroughASymbolicLinkInTheDirectory) {
  put("outside/victim", "untouched");
  fs::create_directories(path("out"));
  fs::create_directory_symlink(path("outside"), path("out/folder"));
  fs::create_symlink(path("outside/victim"), path("out/file"));
  const struct {
    std::string name;
    std::string refused;  // the path named in the refusal
    std::string reason;
  } kCases[] = {
      {"folder/new.txt", "out/folder", "Too many levels of symbolic links"},
      {"file", "out/file", "Too many levels of symbolic links"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    put_archive("links.qvok", {{kCases[i].name, "payload"}});
    const Outcome run = qvok({"extract", path("links.qvok"), "-C", path("out")});
    EXPECT_EQ(run.status, 1) << "case " << i;
    EXPECT_NE(run.err.find(path(kCases[i].refused) + "\": " + kCases[i].reason), std::string::npos)
        << "case " << i << ": " << run.err;
    EXPECT_EQ(files_under("outside"), std::vector<std::string>{"victim"}) << "case " << i;
    EXPECT_EQ(read("outside/victim"), "untouched") << "case " << i;
  }
}

TEST_F(QvokTest, ExtractRefusesAFifoAtTheDestinationWithoutWaitingOnIt) {
  put_archive("fifo.qvok", {{"pipe", "payload"}});
  fs::create_directories(path("out"));
  ASSERT_EQ(mkfifo(path("out/pipe").c_str(), 0600), 0);
  for (const bool reader_waits : {false, true}) {
    const int reader = reader_waits ? open(path("out/pipe").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const Outcome run = qvok({"extract", path("fifo.qvok"), "-C", path("out")});
    EXPECT_EQ(run.status, 1) << reader_waits;
    EXPECT_EQ(run.err, "qvok: cannot write \"" + path("out/pipe") + "\": not a regular file\n")
        << reader_waits;
    if (reader >= 0) close(reader);
    EXPECT_EQ(fs::status(path("out/pipe")).type(), fs::file_type::fifo) << reader_waits;
  }
}

TEST_F(QvokTest, ListShowsControlBytesEscapedSoEachEntryKeepsOneLine) {
  put_archive("a.qvok", {{"two\nlines", "x"}, {"tab\there\x7f", "y"}, {"caf\xc3\xa9\\", "z"}});
  const Outcome run = qvok({"list", path("a.qvok")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "         1          1 raw   two\\x0alines\n"
            "         1          1 raw   tab\\x09here\\x7f\n"
            "         1          1 raw   caf\xc3\xa9\\\n");
}

TEST_F(QvokTest, ExtractTakesABackslashAsAnOrdinaryByte) {
  put_archive("a.qvok", {{"dir\\file", "x"}});
  ASSERT_EQ(qvok({"extract", path("a.qvok"), "-C", path("out")}).status, 0);
  EXPECT_EQ(files_under("out"), std::vector<std::string>{"dir\\file"});
}

TEST_F(QvokTest, ExtractFindsNamesAsTheRegistryDoes) {
  put_archive("a.qvok", {{"l10n/En.json", "en"},
                         {"l10n/de.json", "de"},
                         {"L10N/EN.JSON", "hidden"},
                         {"l10n/en.json", "hidden too"}});
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> written;
    std::string err;
  } kCases[] = {
      {{"l10n/EN.JSON"}, {"l10n/En.json"}, ""},
      {{"l10n/en.json", "L10N/En.Json", "l10n/de.json"}, {"l10n/En.json", "l10n/de.json"}, ""},
      {{},
       {"l10n/En.json", "l10n/de.json"},
       "qvok: skipping entry \"L10N/EN.JSON\": an earlier entry has the same name (letter case "
       "aside)\nqvok: skipping entry \"l10n/en.json\": an earlier entry has the same name "
       "(letter case aside)\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    fs::remove_all(path("out"));
    std::vector<std::string> args = {"extract", path("a.qvok"), "-C", path("out")};
    args.insert(args.end(), kCases[i].names.begin(), kCases[i].names.end());
    const Outcome run = qvok(args);
    EXPECT_EQ(run.status, 0) << "case " << i;
    EXPECT_EQ(run.err, kCases[i].err) << "case " << i;
    EXPECT_EQ(files_under("out"), kCases[i].written) << "case " << i;
    EXPECT_EQ(read("out/l10n/En.json"), "en") << "case " << i;
  }
}

TEST_F(QvokTest, ExtractOfANameNotInTheArchiveFailsAndWritesNothing) {
  put_archive("a.qvok", {{"l10n/en.json", "en"}});
  const Outcome run =
      qvok({"extract", path("a.qvok"), "-C", path("out"), "l10n/en.json", "l10n/fr.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qvok: archive \"" + path("a.qvok") + "\" holds no entry \"l10n/fr.json\"\n");
  EXPECT_FALSE(fs::exists(path("out")));
}

// A sound archive of three entries, the first compressed, and the ways it can be damaged.
class DamagedArchiveTest : public QvokTest {
 protected:
  void SetUp() override {
    QvokTest::SetUp();
    m_bytes = write_archive({{"l10n/en.json", compressible_text()}, {"a.txt", "a"}, {"b.txt", "b"}},
                            ArchiveCompression::kWhenSmaller);
    m_stream_at = m_bytes.find("BZh9");
    ASSERT_NE(m_stream_at, std::string::npos);
  }

  // Spoils the stream's block checksum, which follows the 4-byte header and 6-byte block magic.
  std::string corrupt_stream(std::string bytes) const {
    bytes[m_stream_at + 10] ^= 0x55;
    return bytes;
  }
  std::string cut_index(std::string bytes) const {
    put_le32(bytes, 8, get_le32(bytes, 8) - 1);
    return bytes;
  }

  std::string entry_line() const {
    return "qvok: archive \"" + path("x.qvok") +
           "\": entry \"l10n/en.json\" is damaged: its bzip2 stream does not give its " +
           std::to_string(compressible_text().size()) + " bytes\n";
  }
  std::string damage_line(const std::string& what) const {
    return "qvok: archive \"" + path("x.qvok") + "\" is damaged: " + what + "\n";
  }
  std::string cut_index_line() const {
    return damage_line("entry 3 is cut short: its 5-byte name runs past the end of the index");
  }
  // The index of the archive cut one byte short runs past the end.
  std::string cut_file_line() const {
    return damage_line("the " + std::to_string(get_le32(m_bytes, 8)) + "-byte index at byte " +
                       std::to_string(get_le32(m_bytes, 4)) + " runs past the end of the " +
                       std::to_string(m_bytes.size() - 1) + "-byte file");
  }

  std::string m_bytes;
  size_t m_stream_at = 0;
};

TEST_F(DamagedArchiveTest, VerifyNamesEachDamagedEntryAndTheIndex) {
  const struct {
    std::string archive;
    std::string err;
  } kCases[] = {
      {corrupt_stream(m_bytes), entry_line()},
      {cut_index(m_bytes), cut_index_line()},
      {corrupt_stream(cut_index(m_bytes)), entry_line() + cut_index_line()},
      {m_bytes.substr(0, m_bytes.size() - 1), cut_file_line()},
      {"QVOK", damage_line("too short to be an archive (4 bytes)")},
      {"", "qvok: " + path("x.qvok") + ": not a qvok archive\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    put("x.qvok", kCases[i].archive);
    const Outcome run = qvok({"verify", path("x.qvok")});
    EXPECT_EQ(run.status, 1) << "case " << i;
    EXPECT_EQ(run.out, "") << "case " << i;
    EXPECT_EQ(run.err, kCases[i].err) << "case " << i;
  }
}

TEST_F(DamagedArchiveTest, ListShowsWhatPrecedesTheDamageAndExtractWritesNothing) {
  put("x.qvok", cut_index(m_bytes));
  const Outcome listed = qvok({"list", path("x.qvok")});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2) << listed.out;
  EXPECT_EQ(listed.err, cut_index_line());

  const struct {
    std::string archive;
    std::string err;
  } kCases[] = {
      {cut_index(m_bytes), cut_index_line()},
      {corrupt_stream(m_bytes), entry_line()},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    put("x.qvok", kCases[i].archive);
    const Outcome run = qvok({"extract", path("x.qvok"), "-C", path("out")});
    EXPECT_EQ(run.status, 1) << "case " << i;
    std::string err = kCases[i].err;
    err.insert(err.size() - 1, "; nothing was extracted");
    EXPECT_EQ(run.err, err) << "case " << i;
    EXPECT_TRUE(files_under("out").empty()) << "case " << i;
  }
}

TEST_F(QvokTest, ArchivesThatCannotBeOpenedAreReported) {
  fs::create_directories(path("dir.qvok"));
  const struct {
    std::string archive;
    std::string reason;
  } kCases[] = {
      {path("missing.qvok"), "No such file or directory"},
      {path("dir.qvok"), "not a regular file (a folder)"},
  };
  for (const char* command : {"list", "verify", "extract"}) {
    for (size_t i = 0; i < std::size(kCases); ++i) {
      const Outcome run = qvok({command, kCases[i].archive});
      EXPECT_EQ(run.status, 1) << command << " case " << i;
      EXPECT_EQ(run.err, "qvok: cannot open archive \"" + kCases[i].archive +
                             "\": " + kCases[i].reason + "\n")
          << command << " case " << i;
    }
  }
}

TEST_F(QvokTest, CommandLineErrorsGiveOneLineAndStatusTwo) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } kCases[] = {
      {{}, "no command given"},
      {{"frobnicate", "a.qvok"}, "unknown command \"frobnicate\""},
      {{"list"}, "list expects ARCHIVE"},
      {{"verify", "a.qvok", "b.qvok"}, "verify expects ARCHIVE"},
      {{"pack", "a.qvok"}, "pack expects ARCHIVE FILE|FOLDER..."},
      {{"extract"}, "extract expects ARCHIVE [NAME...]"},
      {{"extract", "a.qvok", "-C"}, "option -C needs a directory"},
      {{"list", "-C", "dir", "a.qvok"}, "list: unknown option \"-C\""},
      {{"extract", "a.qvok", "--store"}, "extract: unknown option \"--store\""},
      {{"pack", "a.qvok", "--fast", "f"}, "pack: unknown option \"--fast\""},
      {{"pack", "a.qvok", "f", "-j"}, "option -j needs a number of threads"},
      {{"pack", "a.qvok", "f", "-j", "x"},
       "option -j needs a number of threads from 0 (one per core) to 1024, not \"x\""},
      {{"pack", "a.qvok", "f", "-j1025"},
       "option -j needs a number of threads from 0 (one per core) to 1024, not \"1025\""},
      {{"pack", "a.qvok", "f", "-j", "-1"},
       "option -j needs a number of threads from 0 (one per core) to 1024, not \"-1\""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Outcome run = qvok(kCases[i].args);
    EXPECT_EQ(run.status, 2) << "case " << i;
    EXPECT_EQ(run.out, "") << "case " << i;
    EXPECT_EQ(run.err, "qvok: " + kCases[i].error + "\nTry 'qvok --help' for more information.\n")
        << "case " << i;
  }
  for (const char* help : {"--help", "-h"}) {
    const Outcome run = qvok({help});
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_EQ(run.err, "") << help;
    EXPECT_EQ(first_line(run.out),
              "usage: qvok pack ARCHIVE [-C DIR] [-j N] [--store] FILE|FOLDER...")
        << help;
  }
  for (const char* version : {"--version", "-V"}) {
    const Outcome run = qvok({version});
    EXPECT_EQ(run.status, 0) << version;
    EXPECT_EQ(run.err, "") << version;
    EXPECT_TRUE(std::regex_match(run.out, std::regex("qvok [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version << ": " << run.out;
  }
}

TEST_F(QvokTest, DoubleDashMakesTheRestOperands) {
  put("src/-f", "dash");
  ASSERT_EQ(qvok({"pack", path("a.qvok"), "-C", path("src"), "--", "-f"}).status, 0);
  ASSERT_EQ(qvok({"extract", path("a.qvok"), "-C", path("out"), "--", "-F"}).status, 0);
  EXPECT_EQ(read("out/-f"), "dash");
}

// The built program, run as a child with its output in files of the test's folder.
class QvokProgramTest : public QvokTest {
 protected:
  void SetUp() override {
    QvokTest::SetUp();
#ifdef QVOK_PATH
    m_program = QVOK_PATH;
#else
    const char* program = getenv("QVOK_PATH");
    if (program) m_program = program;
#endif
    if (m_program.empty()) GTEST_SKIP() << "QVOK_PATH names no qvok program";
  }

  // The run's exit status, or -1 when it did not end by exiting. `input` arrives on its
  // standard input through a pipe; a `file_size_limit` makes writes past it fail (EFBIG).
  Outcome run_program(const std::vector<std::string>& args, const std::string& input = "",
                      rlim_t file_size_limit = RLIM_INFINITY) const {
    const std::string out = path("stdout");
    const std::string err = path("stderr");
    int in[2];
    if (pipe(in) != 0) return {-1, "", "pipe failed"};
    const pid_t child = fork();
    if (child == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      const rlimit limit = {file_size_limit, file_size_limit};
      signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &limit);
      std::vector<char*> argv = {const_cast<char*>(m_program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(m_program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    // Small inputs fit the pipe's buffer; the child may stop reading early, so failures count.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) input.size();
    close(in[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("stdout"), read("stderr")};
  }

  std::string m_program;
};

TEST_F(QvokProgramTest, ExitStatusesAndStreams) {
  put("src/l10n/en.json", compressible_text());
  const Outcome help = run_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(first_line(help.out),
            "usage: qvok pack ARCHIVE [-C DIR] [-j N] [--store] FILE|FOLDER...");
  EXPECT_EQ(run_program({}).status, 2);
  EXPECT_EQ(run_program({"frobnicate"}).status, 2);

  ASSERT_EQ(run_program({"pack", path("a.qvok"), "-C", path("src"), "l10n/en.json"}).status, 0);
  const Outcome listed = run_program({"list", path("a.qvok")});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "") << "the reader's INFO records must not show";
  EXPECT_NE(listed.out.find(" bzip2 l10n/en.json\n"), std::string::npos) << listed.out;
}

TEST_F(QvokProgramTest, StandardStreamsByTheirDeviceNames) {
  put("src/l10n/en.json", compressible_text());
  const std::string expected =
      write_archive({{"l10n/en.json", compressible_text()}}, ArchiveCompression::kWhenSmaller);
  const Outcome packed = run_program({"pack", "/dev/stdout", "-C", path("src"), "l10n"});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.out, expected);
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  const Outcome verified = run_program({"verify", "/dev/stdin"}, expected);
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "archive \"/dev/stdin\" is sound: 1 entry\n");
  const Outcome version = run_program({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("qvok ", 0), 0u) << version.out;
}

TEST_F(QvokProgramTest, AWriteThatFailsHalfWayLeavesTheTargetUntouched) {
  put("src/blob.bin", incompressible(256 * 1024));
  put("out.qvok", "previous");
  fs::create_symlink("out.qvok", path("link.qvok"));
  for (const char* target : {"out.qvok", "link.qvok"}) {
    const Outcome run =
        run_program({"pack", path(target), "-C", path("src"), "blob.bin"}, "", 64 * 1024);
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.err, "qvok: cannot write \"" + path(target) + "\": File too large\n") << target;
    EXPECT_EQ(read("out.qvok"), "previous") << target;
    EXPECT_EQ(files_under(""), (std::vector<std::string>{"link.qvok", "out.qvok", "src/blob.bin",
                                                         "stderr", "stdout"}))
        << target;
  }
}

TEST_F(QvokProgramTest, HostileArchivesEndInAnErrorNeverACrash) {
  std::string huge_index = write_archive({{"a", "a"}}, ArchiveCompression::kStore);
  put_le32(huge_index, 8, 0x7ffffff0u);
  std::string huge_name = write_archive({{"a", "a"}}, ArchiveCompression::kStore);
  put_le32(huge_name, get_le32(huge_name, 4), 0xffffffffu);
  std::string far_data = write_archive({{"a", "a"}}, ArchiveCompression::kStore);
  put_le32(far_data, get_le32(far_data, 4) + 4, 0x7fffffffu);
  const std::string kArchives[] = {huge_index, huge_name, far_data, incompressible(4096)};
  const std::vector<std::string> kCommands[] = {
      {"list", path("x.qvok")},
      {"verify", path("x.qvok")},
      {"extract", path("x.qvok"), "-C", path("out")},
  };
  for (size_t i = 0; i < std::size(kArchives); ++i) {
    put("x.qvok", kArchives[i]);
    for (const std::vector<std::string>& command : kCommands) {
      const Outcome run = run_program(command);
      EXPECT_EQ(run.status, 1) << command[0] << " case " << i << ": " << run.err;
      const std::string expected = i == 3 ? "qvok: " + path("x.qvok") + ": not a qvok archive"
                                          : "qvok: archive \"" + path("x.qvok") + "\" is damaged";
      EXPECT_NE(run.err.find(expected), std::string::npos)
          << command[0] << " case " << i << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(path("out"))) << "case " << i;
  }
}

}  // namespace
