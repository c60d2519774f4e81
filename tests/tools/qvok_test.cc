// Tests of qvok: packing, listing, extracting and verifying asset archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/archive_writer.h"
#include "base/checked_file.h"
#include "base/logging.h"
#include "qvok/destination_file.h"
#include "qvok/entry_name.h"
#include "qvok/interrupt_cleanup.h"
#include "qvok/path_error.h"
#include "qvok/progress_line.h"
#include "qvok/qvok_commands.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs qvok's pack, list, extract and verify commands on small files and archives in a temporary
// folder, and compares exit status, output and the files left behind with exact expectations. The
// tests built on QvokTest call run_qvok inside this process with string streams for standard
// input, output and error; those built on QvokProgramTest start the built program as a child where
// signals, size limits or real descriptors matter. Archives come from the pack command itself or
// from put_archive, which goes straight to the writer and so can hold names that pack refuses.
// Tests that loop over cases share one folder, so they remove or rewrite what an earlier round
// left before they judge the next.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Text that bzip2 shrinks well.
std::string compressible_text() {
  // Two bytes, a hundred lines of 46 bytes and two closing bytes give 4604 bytes. Messages about
  // damage quote this size through size(), but some expected texts hold numbers that follow from
  // how far this text compresses, so changing it changes them too.
  std::string text = "{\n";
  for (int i = 0; i < 100; ++i) text += "  \"error.console.arch\": \"No variant for $1.\",\n";
  return text + "}\n";
}

// Text without a newline comes back whole: find then gives npos, and substr takes npos as "to the
// end".
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// What stands in for an archive that a pack replaces: it starts as every archive does.
const char kPrevious[] = "QVOK previous";

class QvokTest : public ::testing::Test {
 protected:
  // The log level belongs to the whole process, so it is saved here and put back in TearDown. A
  // fixture that overrides SetUp has to call this one first, or TearDown would restore the 0 that
  // m_saved_log_level starts with.
  void SetUp() override {
    m_saved_log_level = logging::GetMinLogLevel();
    logging::SetMinLogLevel(logging::LOG_ERROR);
  }
  void TearDown() override { logging::SetMinLogLevel(m_saved_log_level); }

  // Plain joining of strings: an empty name gives the folder itself with a slash after it, which
  // is how files_under("") lists the whole test folder, and a name that starts with a slash still
  // lands inside it.
  std::string path(const std::string& name) const { return m_dir + "/" + name; }

  void put(const std::string& name, const std::string& content) const {
    // The parent folders are made as needed, so a single call such as put("taken.qvok/inside", "")
    // is enough to have a folder named taken.qvok.
    fs::create_directories(fs::path(path(name)).parent_path());
    write_bytes(path(name), content);
  }

  std::string read(const std::string& name) const { return read_bytes(path(name)); }

  // The regular files under `name`, relative to it, sorted.
  std::vector<std::string> files_under(const std::string& name) const {
    std::vector<std::string> files;
    // A folder that does not exist gives the same empty list as one without files; a test that
    // must tell the two apart asks fs::exists as well.
    if (!fs::exists(path(name))) return files;
    // The iterator does not descend into links to folders, so what lies behind such a link is not
    // listed a second time under the link's name.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path(name))) {
      // This check follows links: a link that leads to a regular file is listed under its own
      // name, while folders, FIFOs and dangling links are left out. So dir/dangling.qvok turns up
      // in a list once its target has been written.
      if (entry.is_regular_file())
        files.push_back(entry.path().lexically_relative(path(name)).string());
    }
    // The iterator's order is unspecified, and the tests compare whole lists. Sorting is by byte,
    // so "README.TXT" comes before "Readme.txt", as 'E' is less than 'e'.
    std::sort(files.begin(), files.end());
    return files;
  }

  // Runs qvok in this process with `input` as its standard input.
  Outcome qvok(const std::vector<std::string>& args, const std::string& input = "",
               bool terminals = false) const {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    // The one `terminals` value fills both flags, which lets a test have string streams treated as
    // terminals. The output strings are taken after the run has returned, when it has finished
    // writing to them.
    const int status = run_qvok(args, {in, out, err, terminals, terminals});
    return {status, out.str(), err.str()};
  }

  // Writes an archive made by the writer itself, so that its names skip the tool's checks.
  void put_archive(const std::string& name, const std::vector<ArchiveEntry>& entries) const {
    put(name, write_archive(entries, ArchiveCompression::kWhenSmaller));
  }

  const TempDir m_temp{"qvok_test"};
  // This refers to a string that m_temp hands out, so m_temp has to stay declared before it:
  // members are initialised in the order of their declaration.
  const std::string& m_dir = m_temp.path();
  int m_saved_log_level = 0;
};

// An empty fault means that the name is accepted; otherwise it is the phrase that the pack and
// extract messages carry. A component is refused for being exactly "." or "..", so "..a/b.."
// passes although it holds dots at both ends. The name with a NUL needs its length of 3 spelled
// out, since the literal alone would end after "a".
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
  // Both modes write to the same out.qvok. The second pack finds the first one's archive there and
  // replaces it without --force, as the file already is an archive.
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.option);
    std::vector<std::string> pack = {"pack", path("out.qvok"), "-C", path("src")};
    // An empty option must not be passed on: it would count as an operand with an empty name,
    // which pack refuses.
    if (*mode.option) pack.push_back(mode.option);
    for (const auto& file : kFiles) pack.push_back(file.name);
    const Outcome packed = qvok(pack);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");

    const Outcome listed = qvok({"list", path("out.qvok")});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::istringstream lines(listed.out);
    // The lines are expected in the order in which the files were given to pack. Reading with >>
    // splits at white space, which works because none of these names holds a space.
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
      // Being stored as bzip2 and being stored smaller must go together. The empty file shows the
      // edge: 0 stored of 0 is not smaller, so it has to be raw.
      EXPECT_EQ(stored < size, kind == "bzip2") << file.name;
    }
    std::string rest;
    EXPECT_FALSE(lines >> rest) << "extra output: " << rest;

    const Outcome verified = qvok({"verify", path("out.qvok")});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "archive \"" + path("out.qvok") + "\" is sound: 4 entries\n");

    // Without this, the extract of the second mode could pass on files that the first one left.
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
    // The names are given against the alphabet, b.txt before a.txt, and the writer's archive below
    // is built in that same order: operands keep the order of the command line.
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
    // The good file comes first, so an archive begun for it would show if the unfit name were
    // noticed late. Listing the whole test folder afterwards would also reveal a temporary file.
    const Outcome run =
        qvok({"pack", path("out.qvok"), "-C", path("src"), "ok.txt", kCases[i].name});
    EXPECT_EQ(run.status, 1) << "case " << i;
    // A message with an empty name would be hard to read, so the empty operand is expected as a
    // pair of quotes, while other names stand as they were given.
    const std::string shown = *kCases[i].name ? kCases[i].name : "\"\"";
    EXPECT_EQ(run.err, "qvok: " + shown + ": the entry name " + kCases[i].fault + "\n")
        << "case " << i;
    EXPECT_EQ(files_under(""), std::vector<std::string>{"src/ok.txt"}) << "case " << i;
  }
}

TEST_F(QvokTest, FailedPackKeepsThePreviousArchiveAndNoTemporary) {
  put("src/Readme.txt", "r");
  put("src/README.TXT", "R");
  // The old content starts with the letters of an archive, so pack would be allowed to replace it
  // without --force. What makes the runs below fail is therefore their operands, not the refusal
  // to overwrite a foreign file.
  put("out.qvok", kPrevious);
  // Which of the two clashing names is reported depends on the order of entries. As operands,
  // Readme.txt comes first and README.TXT is the late one; the walk of "." goes by bytes, takes
  // README.TXT first and so reports Readme.txt.
  const struct {
    std::vector<std::string> files;
    std::string error;
  } kCases[] = {
      {{"Readme.txt", "missing.txt"}, "qvok: missing.txt: No such file or directory\n"},
      {{"Readme.txt", "README.TXT"},
       "qvok: README.TXT: an earlier entry has the same name (letter case aside)\n"},
      {{"."}, "qvok: Readme.txt: an earlier entry has the same name (letter case aside)\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::vector<std::string> args = {"pack", path("out.qvok"), "-C", path("src")};
    args.insert(args.end(), kCases[i].files.begin(), kCases[i].files.end());
    const Outcome run = qvok(args);
    EXPECT_EQ(run.status, 1) << "case " << i;
    EXPECT_EQ(run.err, kCases[i].error) << "case " << i;
    EXPECT_EQ(read("out.qvok"), kPrevious) << "case " << i;
    EXPECT_EQ(files_under(""),
              (std::vector<std::string>{"out.qvok", "src/README.TXT", "src/Readme.txt"}))
        << "case " << i;
  }
}

TEST_F(QvokTest, PackOntoAFolderFailsAndLeavesItAlone) {
  put("a.txt", "a");
  put("taken.qvok/inside", "");
  fs::create_symlink("taken.qvok", path("link.qvok"));
  // The targets are a folder, a link to it and a link that the kernel provides to the working
  // folder. The last is absolute and is used as it stands, the others are put below the test
  // folder.
  for (const char* target : {"taken.qvok", "link.qvok", "/proc/self/cwd"}) {
    const std::string archive = target[0] == '/' ? target : path(target);
    const Outcome run = qvok({"pack", archive, "-C", m_dir, "a.txt"});
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.err, "qvok: " + archive + ": it is a folder\n") << target;
    // link.qvok is not in this list because it leads to a folder, which files_under neither counts
    // as a file nor enters.
    EXPECT_EQ(files_under(""), (std::vector<std::string>{"a.txt", "taken.qvok/inside"})) << target;
  }
}

TEST_F(QvokTest, PackWritesWhereTheOutputPathLeadsAndKeepsLinks) {
  put("src/a.txt", compressible_text());
  const std::string expected =
      write_archive({{"a.txt", compressible_text()}}, ArchiveCompression::kWhenSmaller);
  fs::create_directories(path("dir"));
  put("dir/real.qvok", kPrevious);
  fs::create_symlink("dir/real.qvok", path("link.qvok"));
  // The link's text is relative to the folder that holds the link, so its target is dir/new.qvok,
  // which does not exist yet: pack has to create the target rather than replace the link.
  fs::create_symlink("new.qvok", path("dir/dangling.qvok"));
  // A link to a link: chain.qvok leads to link.qvok, which leads to dir/real.qvok. Both links must
  // still be links after the archive was written at the end of the chain.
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
    // The first and the last case write the same file. Putting the old content back before each
    // run keeps the last from passing on what the first wrote.
    write_bytes(path("dir/real.qvok"), kPrevious);
    const Outcome run = qvok({"pack", path(kCases[i].given), "-C", path("src"), "a.txt"});
    EXPECT_EQ(run.status, 0) << "case " << i << ": " << run.err;
    EXPECT_TRUE(fs::is_symlink(path(kCases[i].given))) << "case " << i;
    EXPECT_EQ(read(kCases[i].written), expected) << "case " << i;
  }
  EXPECT_EQ(files_under("dir"),
            (std::vector<std::string>{"dangling.qvok", "new.qvok", "real.qvok"}));

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::string from_fifo;
  // Opening a FIFO for reading waits until someone opens it for writing, so the reader gets a
  // thread of its own while qvok writes from this one.
  std::thread reader([&] { from_fifo = read_bytes(path("fifo")); });
  const Outcome to_fifo = qvok({"pack", path("fifo"), "-C", path("src"), "a.txt"});
  // If qvok failed before it opened the FIFO, the reader is still waiting, and join would hang.
  // This open gives it a writer that leaves at once. O_NONBLOCK matters in the usual case, when
  // the reader is already done: the open then fails instead of waiting.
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
  EXPECT_EQ(to_terminal.err, "qvok: -: refusing to write an archive to a terminal\n");
}

TEST_F(QvokTest, PackToADescriptorLinkWritesWhereTheDescriptorDoes) {
  put("src/a.txt", compressible_text());
  const std::string expected =
      write_archive({{"a.txt", compressible_text()}}, ArchiveCompression::kWhenSmaller);
  for (const std::string folder : {"/proc/self/fd/", "/dev/fd/"}) {
    put("log", "kept\n");
    // With O_APPEND each write goes to the end of the file, so the expected content is the old
    // line, the archive and the line written last, one after another.
    const int log = open(path("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log, 0);
    // The number of the descriptor means something to qvok because it runs in this same process,
    // where /proc/self/fd lists the test's descriptors too.
    const Outcome run = qvok({"pack", folder + std::to_string(log), "-C", path("src"), "a.txt"});
    EXPECT_EQ(run.status, 0) << folder << ": " << run.err;
    EXPECT_EQ(write(log, "after\n", 6), 6) << folder << ": the descriptor stays open";
    close(log);
    EXPECT_EQ(read("log"), "kept\n" + expected + "after\n") << folder;
  }
}

TEST_F(QvokTest, PackOfAFolderTakesItsFilesInNameOrder) {
  // The order is that of the whole names by byte: '-' is 0x2d and '/' is 0x2f, so "a-c.txt" comes
  // before "a/x". Sorting folder by folder would put "a" first and give another archive.
  const std::vector<std::string> kFiles = {"a-c.txt", "a/x", "b/a.txt", "b/z.txt", "top"};
  for (const std::string name : {"top", "b/z.txt", "a/x", "b/a.txt", "a-c.txt"}) {
    put("src/" + name, "content of " + name);
  }
  // A folder without files adds no entry, or the archives below would differ from the one made of
  // the five files.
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
  // Each spelling must give the same bytes as the files named one by one in order, so a leading
  // "./" and a slash at the end leave no trace in the entry names.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::vector<std::string> args = {"pack", path("tree.qvok"), "-C", kCases[i].directory};
    args.insert(args.end(), kCases[i].args.begin(), kCases[i].args.end());
    const Outcome run = qvok(args);
    EXPECT_EQ(run.status, 0) << "case " << i << ": " << run.err;
    EXPECT_EQ(read("tree.qvok"), read("files.qvok")) << "case " << i;
  }
  // The first run makes its archive inside the folder that it packs; the second finds that archive
  // already there. In both, the archive must not become an entry of itself, so the result still
  // equals the pack of the five files.
  ASSERT_EQ(qvok({"pack", path("src/self.qvok"), "-C", path("src"), "."}).status, 0);
  ASSERT_EQ(qvok({"pack", path("src/self.qvok"), "-C", path("src"), "."}).status, 0);
  EXPECT_EQ(read("src/self.qvok"), read("files.qvok")) << "the previous archive was packed";
  ASSERT_EQ(qvok({"pack", path("prefixed.qvok"), "-C", m_dir, "./src/b"}).status, 0);
  // Names keep the path as given after -C, less the leading "./". "content of b/a.txt" has 11 + 7
  // = 18 bytes, and so little text does not shrink, so both sizes are 18 and the kind is raw.
  EXPECT_EQ(qvok({"list", path("prefixed.qvok")}).out,
            "        18         18 raw   src/b/a.txt\n"
            "        18         18 raw   src/b/z.txt\n");
}

TEST_F(QvokTest, PackSkipsLinksAndOddFilesInsideFoldersWithAWarningAndStatusOne) {
  put("src/ok.txt", "ok");
  put("outside/secret.txt", "outside");
  fs::create_directories(path("src/sub"));
  fs::create_symlink(path("outside/secret.txt"), path("src/sub/link"));
  fs::create_directory_symlink(path("outside"), path("src/folder"));
  // The link leads to src itself, so a walk that follows links would go round without end: src/up,
  // src/up/up and so on. With -h the folder must be recognised as one that is already being
  // walked.
  fs::create_directory_symlink(".", path("src/up"));
  fs::create_symlink("nowhere", path("src/dangling"));
  // Opening a FIFO without a writer waits, so the walk has to tell its type before it reads it
  // like a file.
  ASSERT_EQ(mkfifo(path("src/pipe").c_str(), 0600), 0);
  const std::string kLink = ": symbolic link skipped (-h follows links)\n";
  const std::string kFifo = "qvok: src/pipe: skipped: not a regular file (a FIFO)\n";
  // The archive is made in each case, yet the status is 1, as something was left out. -q takes the
  // words away but not the status. With -h, the two links with a usable target become entries
  // under the links' own names, while the dangling one and the loop are still skipped.
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> entries;
    std::string err;  // the warnings, in any order
  } kCases[] = {
      {{},
       {"src/ok.txt"},
       "qvok: src/dangling" + kLink + "qvok: src/folder" + kLink + kFifo + "qvok: src/sub/link" +
           kLink + "qvok: src/up" + kLink},
      {{"-q"}, {"src/ok.txt"}, ""},
      {{"-h"},
       {"src/folder/secret.txt", "src/ok.txt", "src/sub/link"},
       "qvok: src/dangling: skipped: No such file or directory\n" + kFifo +
           "qvok: src/up: skipped: it leads to a folder that holds it\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::vector<std::string> args = {"pack", path("out.qvok"), "-f", "-C", m_dir, "src"};
    args.insert(args.end(), kCases[i].options.begin(), kCases[i].options.end());
    const Outcome run = qvok(args);
    EXPECT_EQ(run.status, 1) << "case " << i;
    std::vector<std::string> warnings;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) warnings.push_back(line + "\n");
    // The warnings may come in any order, so they are split into lines, sorted and joined again
    // before they are compared with the sorted text of the case.
    std::sort(warnings.begin(), warnings.end());
    std::string sorted;
    for (const std::string& warning : warnings) sorted += warning;
    EXPECT_EQ(sorted, kCases[i].err) << "case " << i;
    std::vector<std::string> listed;
    std::istringstream listing(qvok({"list", path("out.qvok")}).out);
    // The name starts at column 28 of a line: ten columns for the stored size, a space, ten for
    // the size, a space, five for the kind and another space.
    for (std::string line; std::getline(listing, line);) listed.push_back(line.substr(28));
    EXPECT_EQ(listed, kCases[i].entries) << "case " << i;
  }
  // Given as an operand, a link is followed; a FIFO there is refused.
  EXPECT_EQ(qvok({"pack", path("out.qvok"), "-C", m_dir, "src/sub/link"}).status, 0);
  const Outcome fifo = qvok({"pack", path("fifo.qvok"), "-C", m_dir, "src/pipe"});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, "qvok: src/pipe: it is neither a regular file nor a folder\n");
  EXPECT_FALSE(fs::exists(path("fifo.qvok")));
}

TEST_F(QvokTest, PackRefusesAFileOf2To31BytesBeforeReadingAny) {
  put("src/small.txt", "small");
  fs::create_directories(path("src/big"));
  const int file = open(path("src/big/sparse.bin").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  // The size is 2147483648, one more than the largest that is allowed. The shift is done in off_t
  // because the same shift of an int would not fit.
  ASSERT_EQ(ftruncate(file, off_t{1} << 31), 0);  // holes only: no disk used
  close(file);
  // The same file is once an operand and once found by walking its folder; the message must name
  // it as big/sparse.bin both ways. The small file before it could be packed, so a missing
  // out.qvok shows that the sizes were looked at before an archive was put in place.
  const std::string kOperands[] = {"big/sparse.bin", "big"};
  for (const std::string& operand : kOperands) {
    const Outcome run = qvok({"pack", path("out.qvok"), "-C", path("src"), "small.txt", operand});
    EXPECT_EQ(run.status, 1) << operand;
    EXPECT_EQ(run.err,
              "qvok: big/sparse.bin: it has 2147483648 bytes; an entry must stay below 2^31\n")
        << operand;
    EXPECT_FALSE(fs::exists(path("out.qvok"))) << operand;
  }
}

TEST_F(QvokTest, PackWalksATreeDeeperThanTheOpenFilesAllowed) {
  std::string deep = "src";
  // Thirty nested folders against a limit of 20 descriptors: a walk that kept one open for each
  // level would run out before it reached the leaf.
  for (int level = 0; level < 30; ++level) deep += "/d";
  put(deep + "/leaf.txt", "leaf");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Just the soft limit goes down. With the hard limit left where it was, the process may raise
  // the soft one again afterwards.
  const rlimit few = {20, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  const Outcome run = qvok({"pack", path("deep.qvok"), "-j", "1", "-C", m_dir, "src"});
  // The limit holds for the whole process, so it is put back before the result is judged: the
  // verify below, and later tests, would otherwise run under it.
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
  // The index holds a 36-byte record and the name for each entry: 36 + 12 for l10n/en.json and 36
  // + 5 for b.txt make 89 bytes. It starts at byte 156 and so ends at 245, one byte past the file
  // that was cut to 244. The 156 depends on how far compressible_text() shrinks.
  const Outcome damaged = qvok({"verify", "-"}, archive.substr(0, archive.size() - 1));
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.err,
            "qvok: -: damaged: the 89-byte index at byte 156 runs past the end of the 244-byte "
            "file\n");

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Opening a FIFO for writing waits for a reader, so the writer needs its own thread while qvok
  // reads from this one.
  std::thread writer([&] { write_bytes(path("fifo"), archive); });
  const Outcome from_fifo = qvok({"verify", path("fifo")});
  close(open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK));  // frees a writer qvok never met
  writer.join();
  EXPECT_EQ(from_fifo.status, 0) << from_fifo.err;
}

TEST_F(QvokTest, ThreadCountNeverChangesTheArchive) {
  // The files are a mixture: each third one is random data from 20000 to 46919 bytes, and the
  // others are the first 100 * i bytes of the text with their number after it. Seven folders keep
  // the order of the walk different from the order of creation.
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
  // Equal bytes mean that neither the order in which threads finish nor the way they share the
  // work shows in the archive. The count of 31 below is the thirty small files and big.txt.
  EXPECT_EQ(read("j1.qvok"), read("j8.qvok"));
  EXPECT_EQ(qvok({"verify", path("j8.qvok")}).out,
            "archive \"" + path("j8.qvok") + "\" is sound: 31 entries\n");
}

TEST_F(QvokTest, QuickWorkShowsNoProgressEvenOnATerminal) {
  put("src/a.txt", "a");
  // The last argument makes the streams count as terminals, so an empty error output shows that
  // progress was held back for short work, not that it was off for want of a terminal.
  const Outcome run = qvok({"pack", path("a.qvok"), "-C", path("src"), "."}, "", true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

// A stream that the progress line's thread and the test may use at once.
class SharedText : public std::streambuf {
 public:
  // The text is copied while the lock is held, so the caller can search it after the other thread
  // has written more.
  std::string text() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_text;
  }

 protected:
  // The buffer sets up no put area, so blocks of text arrive here and single characters in
  // overflow, which passes them on. That way the one lock covers both paths.
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_text.append(bytes, static_cast<size_t>(count));
    return count;
  }
  int_type overflow(int_type byte) override {
    // An end-of-file argument means that there is no character to store, and the return value has
    // to be something other than end-of-file, which would report a failure.
    if (traits_type::eq_int_type(byte, traits_type::eof())) return traits_type::not_eof(byte);
    const char c = traits_type::to_char_type(byte);
    // overflow takes no lock of its own, because xsputn takes it: a std::mutex locked twice by one
    // thread would never be released.
    xsputn(&c, 1);
    return byte;
  }

 private:
  std::mutex m_lock;
  std::string m_text;
};

TEST(ProgressLineTest, ShowsBytesWhileOneEntryHoldsTheWorkAndEndsTheLine) {
  constexpr uint64_t kMiB = 1 << 20;
  SharedText shared;
  std::ostream terminal(&shared);
  const std::string quarter = "\rqvok: packed 1.0 of 4.0 MiB (25%)";
  {
    // The delay of zero lets the line appear at once; 1 MiB of 4 MiB is the 25% that `quarter`
    // holds. The block matters, since leaving it destroys the line, which is what ends it with a
    // newline.
    ProgressLine line(terminal, "packed", 4 * kMiB, std::chrono::seconds(0));
    line.update(kMiB);
    // No further update comes, as while one large entry is compressed: the line's own thread
    // draws it. The wait is generous, for a loaded machine.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The text is polled because another thread draws it, at a moment that the test cannot know.
    // Past the limit the loop just ends, and the expectation after it reports what had been drawn.
    while (shared.text().find(quarter) == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(shared.text().find(quarter), std::string::npos) << shared.text();
    // A report goes below the line, which is drawn again under it.
    line.print("qvok: a report\n");
    // The exact sequence is the line, a newline that leaves it standing, the report and the line
    // once more. It also shows that the line was not drawn twice in between with the same numbers.
    EXPECT_NE(shared.text().find(quarter + "\nqvok: a report\n" + quarter), std::string::npos)
        << shared.text();
    line.update(4 * kMiB);
  }
  const std::string text = shared.text();
  // Each drawing starts with a carriage return, so the text from the last one on is the final
  // state of the line: the last update, drawn even though the work ended right after it, and the
  // newline.
  EXPECT_EQ(text.substr(text.rfind('\r')), "\rqvok: packed 4.0 of 4.0 MiB (100%)\n");

  std::ostringstream quick;
  {
    // With a delay of an hour the line has never been drawn when the block ends, so its end must
    // not print anything either, not even the newline.
    ProgressLine line(quick, "packed", 4 * kMiB, std::chrono::hours(1));
    line.update(4 * kMiB);
  }
  EXPECT_EQ(quick.str(), "");
}

TEST_F(QvokTest, PackReplacesAFileThatIsNoArchiveOnlyWithForce) {
  put("src/a.txt", "a");
  const std::string archive = write_archive({{"a.txt", "a"}}, ArchiveCompression::kWhenSmaller);
  // What decides is the content, not the file's name: an empty file is no archive and is protected
  // like the notes, while the content that starts like an archive may go without --force.
  const struct {
    const char* target;
    std::string before;
    bool force;
    bool replaced;
  } kCases[] = {
      {"notes.txt", "my notes", false, false},
      {"notes.txt", "my notes", true, true},
      {"empty", "", false, false},
      {"old.qvok", kPrevious, false, true},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // Without a fresh folder, the second case would still hold what the first left, and the list
    // of files at the end of the round would show the targets of several cases.
    fs::remove_all(path("dest"));
    put(std::string("dest/") + kCases[i].target, kCases[i].before);
    const std::string target = path(std::string("dest/") + kCases[i].target);
    std::vector<std::string> args = {"pack", target, "-C", path("src"), "a.txt"};
    if (kCases[i].force) args.push_back("--force");
    const Outcome run = qvok(args);
    EXPECT_EQ(run.status, kCases[i].replaced ? 0 : 1) << "case " << i;
    EXPECT_EQ(run.err, kCases[i].replaced
                           ? ""
                           : "qvok: " + target + ": not a qvok archive; -f (--force) replaces it\n")
        << "case " << i;
    EXPECT_EQ(read_bytes(target), kCases[i].replaced ? archive : kCases[i].before) << "case " << i;
    EXPECT_EQ(files_under("dest"), std::vector<std::string>{kCases[i].target}) << "case " << i;
  }
  // A device has no content to protect and no place to be taken by a new file, so pack writes into
  // it and asks for no --force.
  EXPECT_EQ(qvok({"pack", "/dev/null", "-C", path("src"), "a.txt"}).status, 0)
      << "a device is written, not replaced";
}

TEST_F(QvokTest, OptionsBundleAndAttachAndEachCommandHasItsHelp) {
  put("src/ok.txt", "ok");
  // The directory is attached to -C without a space, and "-vj1" is -v followed by -j with the
  // value 1.
  const Outcome listed = qvok({"pack", path("a.qvok"), "-C" + path("src"), "-vj1", "ok.txt"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "ok.txt\n");
  // The last letter of the bundle, C, takes its value from the next argument. With the archive on
  // the standard output, the listing of -v has to move to the error stream, and it appears in
  // spite of the -q before it.
  const Outcome to_stdout = qvok({"pack", "-", "-qvC", path("src"), "ok.txt"});
  EXPECT_EQ(to_stdout.err, "ok.txt\n") << "the listing leaves the archive alone";
  EXPECT_EQ(to_stdout.out, read("a.qvok"));
  for (const std::string command : {"pack", "list", "extract", "verify"}) {
    const Outcome help = qvok({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    // rfind with a start of 0 can match at the very beginning alone, so this asks whether the line
    // starts with the text.
    EXPECT_EQ(first_line(help.out).rfind("usage: qvok " + command + " ARCHIVE", 0), 0u) << help.out;
  }
  // After pack, -h means following links, so help for the command is reached with the long option.
  EXPECT_NE(qvok({"pack", "--help"}).out.find("  -h, --dereference"), std::string::npos);
}

// Endless zeros, as /dev/zero gives.
class EndlessZeros : public std::streambuf {
 protected:
  int_type underflow() override {
    // The same block of zeros is handed out again each time it has been read. The return value is
    // its first character, a 0, which differs from the end-of-file value, so the stream never
    // ends.
    setg(m_zeros, m_zeros, m_zeros + sizeof m_zeros);
    return 0;
  }

 private:
  char m_zeros[4096] = {};
};

TEST_F(QvokTest, AnEndlessStreamIsReadNoFurtherThanAnArchiveCouldReach) {
  EndlessZeros zeros;
  std::istream in(&zeros);
  std::ostringstream out;
  std::ostringstream err;
  // The test passes by coming back: a reader that waited for the end of the input would not
  // return. Just the start of the message is compared, which leaves the wording of the reason
  // open.
  EXPECT_EQ(run_qvok({"list", "-"}, {in, out, err}), 1);
  EXPECT_EQ(err.str().rfind("qvok: -: ", 0), 0u) << err.str();
}

TEST_F(QvokTest, MessagesShowNamesEscaped) {
  // The name holds the bytes that make a terminal clear its screen. A file stands where the entry
  // needs a folder, which gives an error that has to quote the path, with the escape byte written
  // out as \x1b.
  put("out/\x1b[2J", "a file where the entry wants a folder");
  put_archive("esc.qvok", {{"\x1b[2J/x", "x"}});
  const Outcome run = qvok({"extract", path("esc.qvok"), "-C", path("out")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qvok: " + path("out/\\x1b[2J") + ": Not a directory\n");
}

// A helper thread swaps the folder `d` of the tree with a link to a folder outside it, again and
// again, while qvok extracts into the tree and packs it: qvok may refuse, but never reaches
// outside.
TEST_F(QvokTest, AFolderSwappedForALinkWhileQvokRunsIsNeverFollowed) {
  put("tree/d/file", "inside");
  put("outside/file", "outside");
  // The link is relative to the folder that holds it, so it leads to the same place whether it is
  // called l or d at the moment.
  fs::create_directory_symlink("../outside", path("tree/l"));
  put_archive("x.qvok", {{"d/new", "new"}, {"d/file", "extracted"}});
  // The swaps go by this open folder, so they keep meaning the same two names in it.
  const Descriptor tree(open(path("tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(tree.valid());
  std::atomic<bool> stop{false};
  // The exchange is a single step for the kernel: the name d exists at each moment, either as the
  // folder or as the link. qvok may therefore find the one when it checks and the other when it
  // opens.
  std::thread swapper([&] {
    while (!stop) renameat2(tree.get(), "d", tree.get(), "l", RENAME_EXCHANGE);
  });
  for (int i = 0; i < 200; ++i) {
    // The result is ignored, since both a refusal and a success are acceptable here. What counts
    // is checked after the loop, in the folder outside.
    qvok({"extract", path("x.qvok"), "-q", "-C", path("tree")});
    // Status 1 goes on to the check, because pack also gives it when it skipped the link with a
    // warning and still wrote an archive.
    if (qvok({"pack", path("packed.qvok"), "-q", "-C", path("tree"), "."}).status > 1) continue;
    const Outcome listed = qvok({"extract", path("packed.qvok"), "-C", path("unpacked")});
    // When d was a link during the pack, the archive has no d/file, and there is nothing to
    // compare in this round.
    if (listed.status == 0 && fs::exists(path("unpacked/d/file"))) {
      ASSERT_NE(read("unpacked/d/file"), "outside") << "pack " << i << " followed the link";
    }
    fs::remove_all(path("unpacked"));
  }
  stop = true;
  swapper.join();
  // Had an extract gone through the link, a file called "new" would be here or the content of
  // "file" would read "extracted".
  EXPECT_EQ(files_under("outside"), std::vector<std::string>{"file"});
  EXPECT_EQ(read("outside/file"), "outside");
}

// Runs `scenario` in a child with a private mount namespace, where it may mount; skips when
// the system allows no mounts there.
void in_mount_namespace(const std::function<void()>& scenario) {
  // This status means "skip" rather than "failed". The scenarios that mount a disk of their own
  // use the same number when that mount is refused.
  constexpr int kNoMounts = 77;
  const pid_t child = fork();
  if (child == 0) {
    // The new namespace begins with the same propagation as the old one, so a mount made in it
    // could still appear outside. Making the whole tree private cuts that tie before the scenario
    // mounts anything.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      _exit(kNoMounts);
    scenario();
    // Failures recorded in the child do not reach the parent's memory, so they travel as the exit
    // status. _exit ends the child here, without running the rest of the test or the destructors
    // of the fixture a second time.
    _exit(report_failures());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The skip and the assertions above leave this function and not the test that called it, so the
  // tests have the call as their last step.
  if (WEXITSTATUS(status) == kNoMounts) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are above";
}

TEST_F(QvokTest, ExtractOntoAFullDiskKeepsTheOldFile) {
  // 256 KiB of data that does not compress cannot fit the 64 KiB disk mounted below, so writing
  // fails part of the way through.
  put_archive("big.qvok", {{"kept.txt", incompressible(256 * 1024)}});
  fs::create_directories(path("disk"));
  in_mount_namespace([&] {
    if (mount("tmpfs", path("disk").c_str(), "tmpfs", 0, "size=64k") != 0) _exit(77);
    // The old file is written after the mount, because the new disk hides whatever was in the
    // folder before.
    put("disk/kept.txt", "old content");
    const Outcome run = qvok({"extract", path("big.qvok"), "-C", path("disk")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qvok: " + path("disk/kept.txt") + ": No space left on device\n");
    EXPECT_EQ(read("disk/kept.txt"), "old content");
    EXPECT_EQ(files_under("disk"), std::vector<std::string>{"kept.txt"});
  });
}

TEST_F(QvokTest, AnArchiveFromAPipeWaitsInTmpdirWhichMayBeFull) {
  const std::string archive =
      write_archive({{"blob.bin", incompressible(256 * 1024)}}, ArchiveCompression::kStore);
  fs::create_directories(path("tmp"));
  in_mount_namespace([&] {
    if (mount("tmpfs", path("tmp").c_str(), "tmpfs", 0, "size=64k") != 0) _exit(77);
    // The variable is set in the child, so the parent and the later tests keep their own TMPDIR.
    setenv("TMPDIR", path("tmp").c_str(), 1);
    const Outcome run = qvok({"verify", "-"}, archive);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "qvok: -: cannot keep the archive in " + path("tmp") + ": No space left on device\n");
    EXPECT_EQ(files_under("tmp"), std::vector<std::string>());
    const std::string small = write_archive({{"a", "a"}}, ArchiveCompression::kStore);
    // The second run shows that the failed one gave back the space it had filled: the disk is
    // still the same 64 KiB.
    EXPECT_EQ(qvok({"verify", "-"}, small).status, 0) << "a small one fits";
  });
}

TEST_F(QvokTest, PackIntoAMissingDirectoryFails) {
  put("a.txt", "a");
  const Outcome run = qvok({"pack", path("no/such/out.qvok"), "-C", m_dir, "a.txt"});
  EXPECT_EQ(run.status, 1);
  // The message names the first folder that is missing, "no", not the whole path of the archive.
  EXPECT_EQ(run.err, "qvok: " + path("no") + ": No such file or directory\n");
}

TEST_F(QvokTest, ExtractRefusesNamesThatLeaveTheDirectoryBeforeWritingAnything) {
  const struct {
    // The name is a std::string, since one case holds a NUL byte: its length of 9 counts "evil",
    // the NUL and ".txt". That case is also the one whose name looks different in the message.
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
    // The good entry comes before the bad one, so a tool that checked each name as it went would
    // have written good.txt by the time it refused the other.
    put_archive("bad.qvok", {{"good.txt", "ok"}, {kCases[i].name, "bad"}});
    const Outcome run = qvok({"extract", path("bad.qvok"), "-C", path("out/dest")});
    const std::string& shown = kCases[i].shown.empty() ? kCases[i].name : kCases[i].shown;
    EXPECT_EQ(run.status, 1) << "case " << i;
    EXPECT_EQ(run.err, "qvok: " + path("bad.qvok") + ": entry \"" + shown + "\" " +
                           kCases[i].fault + "; nothing was extracted\n")
        << "case " << i;
    EXPECT_EQ(files_under("out"), std::vector<std::string>()) << "case " << i;
    // From out/dest the name "../evil" would lead to out/evil, so this looks exactly where the
    // file would have landed.
    EXPECT_FALSE(fs::exists(path("out/evil"))) << "case " << i;
  }
}

TEST_F(QvokTest, ExtractChecksEveryDestinationBeforeWritingAny) {
  put("outside/victim", "untouched");
  put("out/plain", "a file");
  fs::create_directories(path("out/taken"));
  fs::create_directory_symlink(path("outside"), path("out/folder"));
  fs::create_symlink(path("outside/victim"), path("out/file"));
  // The cases cover a link where a folder is needed, a link and a folder where the file goes, a
  // file where a folder is needed, and two entries that claim one path as file and as folder. The
  // last conflict is in the archive itself, so the disk alone would not show it.
  const struct {
    std::string name;  // after "first.txt", which is never written
    std::string err;
  } kCases[] = {
      {"folder/new.txt", "out/folder: it is a symbolic link"},
      {"file", "out/file: it is a symbolic link"},
      {"taken", "out/taken: it is a folder"},
      {"plain/below", "out/plain: Not a directory"},
      {"first.txt/below",
       "out/first.txt: entry \"first.txt\" is a file, and entry "
       "\"first.txt/below\" needs a folder there"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    put_archive("links.qvok", {{"first.txt", "first"}, {kCases[i].name, "payload"}});
    const Outcome run = qvok({"extract", path("links.qvok"), "-C", path("out")});
    EXPECT_EQ(run.status, 1) << "case " << i;
    // Each expected text starts with a path below the test folder, so path() puts the folder in
    // front of the whole message.
    EXPECT_EQ(run.err, "qvok: " + path(kCases[i].err) + "\n") << "case " << i;
    EXPECT_FALSE(fs::exists(path("out/first.txt"))) << "case " << i;
    EXPECT_EQ(files_under("outside"), std::vector<std::string>{"victim"}) << "case " << i;
    EXPECT_EQ(read("outside/victim"), "untouched") << "case " << i;
  }
  // In a folder that does not exist yet, entries still may not need one path twice.
  put_archive("ab.qvok", {{"a", "x"}, {"a/b", "y"}});
  const Outcome run = qvok({"extract", path("ab.qvok"), "-C", path("new")});
  EXPECT_EQ(run.err, "qvok: " + path("new/a") +
                         ": entry \"a\" is a file, and entry \"a/b\" needs a folder there\n");
  EXPECT_FALSE(fs::exists(path("new")));
}

// A folder found missing is not looked for again below it, and a name that only begins the
// same ("new" and "newer") is another folder, checked for itself.
TEST_F(QvokTest, ExtractChecksNamesBesideAMissingFolder) {
  fs::create_directories(path("out"));
  fs::create_directories(path("outside"));
  fs::create_directory_symlink(path("outside"), path("out/newer"));
  put_archive("beside.qvok",
              {{"new/a", "a"}, {"new/deep/b", "b"}, {"newer/c", "c"}, {"new/z", "z"}});
  const Outcome run = qvok({"extract", path("beside.qvok"), "-C", path("out")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qvok: " + path("out/newer") + ": it is a symbolic link\n");
  // The folder "new" and its files had nothing against them, yet none were written: the fault at
  // "newer", third in the archive, stops the entries before it as well.
  EXPECT_EQ(files_under("out"), std::vector<std::string>());
  EXPECT_EQ(files_under("outside"), std::vector<std::string>());
}

// Files are made as their content comes, on any thread: one that cannot be made stops the
// extract at its turn, and only whole files, those before it, are left.
TEST_F(QvokTest, ExtractStopsAtAFileThatCannotBeMadeLeavingTheOnesBeforeIt) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 40; ++i) {
    // The names run from f100 to f139, all of one length, so sorting them by byte gives the order
    // of the archive. Each file has its own size, from 3000 to 3039 bytes, which makes a mixed-up
    // or shortened one show.
    entries.push_back({"f" + std::to_string(100 + i), std::string(3000 + i, 'a' + i % 26)});
  }
  put_archive("many.qvok", entries);
  fs::create_directories(path("disk"));
  in_mount_namespace([&] {
    // Space is plentiful, but the disk allows 12 inodes, fewer than the 40 files need, so it is
    // the creation of a file that fails and not the writing.
    if (mount("tmpfs", path("disk").c_str(), "tmpfs", 0, "size=1m,nr_inodes=12") != 0) _exit(77);
    const Outcome run = qvok({"extract", path("many.qvok"), "-j", "16", "-C", path("disk")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": cannot create a temporary file beside it: No space left on device"),
              std::string::npos)
        << run.err;
    const std::vector<std::string> left = files_under("disk");
    ASSERT_LT(left.size(), entries.size());
    // The sorted files must match the archive's first entries one by one. A gap would mean that a
    // later file was put in place before the one that failed, which is easy to get wrong with 16
    // threads.
    for (size_t i = 0; i < left.size(); ++i) {
      EXPECT_EQ(left[i], entries[i].name);
      EXPECT_EQ(read("disk/" + left[i]), entries[i].content) << left[i];
    }
  });
}

// A file is put in place by linking it itself where the kernel allows it, else by its /proc
// name (an older kernel refuses the first to a user without capabilities): run as root and as
// another user, each gives the file whole, new or replacing one there.
TEST_F(QvokTest, ExtractPutsFilesInPlaceWithAndWithoutLeaveToLinkThemDirectly) {
  put_archive("two.qvok", {{"new.txt", "new"}, {"old.txt", "replaced"}});
  fs::create_directories(path("unprivileged"));
  fs::create_directories(path("privileged"));
  for (const char* out : {"privileged", "unprivileged"}) put(std::string(out) + "/old.txt", "old");
  // Giving up root cannot be undone in a process, so the run as another user happens in a child,
  // and the parent keeps its rights for the second run.
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0) {
      // The other user must be able to pass through the test folder and must own the folder and
      // the file that it replaces. The group changes before the user, since after setuid the
      // process would no longer be allowed to change it. When the tests do not run as root, this
      // is left out and both runs have the same user.
      if (chmod(m_dir.c_str(), 0755) != 0 ||
          chown(path("unprivileged").c_str(), 65534, 65534) != 0 ||
          chown(path("unprivileged/old.txt").c_str(), 65534, 65534) != 0 || setgid(65534) != 0 ||
          setuid(65534) != 0) {
        _exit(2);
      }
    }
    const Outcome run = qvok({"extract", path("two.qvok"), "-C", path("unprivileged")});
    EXPECT_EQ(run.status, 0) << run.err;
    _exit(report_failures());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are above";
  EXPECT_EQ(qvok({"extract", path("two.qvok"), "-C", path("privileged")}).status, 0);
  for (const std::string out : {"privileged", "unprivileged"}) {
    EXPECT_EQ(read(out + "/new.txt"), "new") << out;
    EXPECT_EQ(read(out + "/old.txt"), "replaced") << out;
    EXPECT_EQ(files_under(out), (std::vector<std::string>{"new.txt", "old.txt"})) << out;
  }
}

TEST_F(QvokTest, ExtractReplacesAFileWholeAndLeavesItsOtherNamesAlone) {
  put("out/kept.txt", "old");
  ASSERT_EQ(chmod(path("out/kept.txt").c_str(), 0640), 0);
  // The second name shares the old file's inode. Writing into the file would change what both
  // names show; a new file put under the name leaves "other-name" with the old content.
  fs::create_hard_link(path("out/kept.txt"), path("other-name"));
  put_archive("a.qvok", {{"kept.txt", "new"}, {"d/new.txt", "n"}});
  const Outcome run = qvok({"extract", path("a.qvok"), "-v", "-C", path("out")});
  EXPECT_EQ(run.status, 0) << run.err;
  // The listing follows the order of the archive, not that of the alphabet, which would put
  // d/new.txt first.
  EXPECT_EQ(run.out, "kept.txt\nd/new.txt\n");
  EXPECT_EQ(read("out/kept.txt"), "new");
  EXPECT_EQ(read("other-name"), "old");
  EXPECT_EQ(fs::status(path("out/kept.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(files_under("out"), (std::vector<std::string>{"d/new.txt", "kept.txt"}));
}

// The mode qvok's umask leaves of `mode`.
mode_t under_umask(mode_t mode) {
  // The mask can be read just by setting it, so it is 0 for a moment and then put back. It belongs
  // to the whole process: a file made by another thread in between would get too wide a mode. With
  // a mask of 022, a mode of 0666 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return mode & ~mask;
}

mode_t mode_of(const std::string& path) {
  struct stat status;
  // The mask 07777 keeps the set-ID and sticky bits beside the permissions, so a test sees them if
  // they were carried over. A failing stat gives 0.
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A replaced file's set-ID and sticky bits never pass to content that someone else chose, nor
// its bits beyond what the umask allows: tar's rule.
TEST_F(QvokTest, ExtractKeepsAReplacedFilesPermissionsLessSetIdStickyAndTheUmask) {
  const struct {
    mode_t before;
    mode_t after;
  } kCases[] = {{06755, 0755}, {0777, 0777}, {01640, 0640}, {0600, 0600}};
  for (const auto& c : kCases) {
    // The trace shows the mode in decimal, so 0777 appears as 511.
    SCOPED_TRACE(std::to_string(c.before));
    put("out/run.sh", "old");
    // chmod is not subject to the umask, so the file to be replaced really has the mode of the
    // case, set-ID and sticky bits included.
    ASSERT_EQ(chmod(path("out/run.sh").c_str(), c.before), 0);
    put_archive("a.qvok", {{"run.sh", "new"}, {"fresh.txt", "f"}});
    ASSERT_EQ(qvok({"extract", path("a.qvok"), "-C", path("out")}).status, 0);
    EXPECT_EQ(read("out/run.sh"), "new");
    EXPECT_EQ(mode_of(path("out/run.sh")), under_umask(c.after));
    EXPECT_EQ(mode_of(path("out/fresh.txt")), under_umask(0666));
  }
}

// Whether the content waits in a file without a name or under a temporary one, nothing shows
// under a final name until commit, and what is never committed leaves nothing.
TEST_F(QvokTest, DestinationFilesAppearWholeWithOrWithoutANameToWaitUnder) {
  const struct {
    DestinationFile::Waiting waiting;
    // While the three files are being written, an unnamed one does not show in the folder, which
    // leaves the old file: 1. With temporary names all three show beside it: 4.
    size_t visible;  // files in the folder while three are being written beside one
  } kCases[] = {{DestinationFile::Waiting::kUnnamed, 1}, {DestinationFile::Waiting::kNamed, 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.visible);
    fs::remove_all(path("d"));
    put("d/old", "old");
    ASSERT_EQ(chmod(path("d/old").c_str(), 06755), 0);
    // Root replaces another user's file with one of its own.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(path("d/old").c_str(), 65534, 65534), 0);
    }
    const auto folder = std::make_shared<const Descriptor>(
        open(path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    {
      // The three objects live in a block of their own. Its end destroys them, and for `dropped`,
      // which was not committed, that has to remove what it had written before the folder is
      // listed again.
      DestinationFile fresh(folder, "new", "d/new", DestinationFile::Flush::kNone, c.waiting);
      DestinationFile replacing(folder, "old", "d/old", DestinationFile::Flush::kNone, c.waiting);
      DestinationFile dropped(folder, "dropped", "d/dropped", DestinationFile::Flush::kNone,
                              c.waiting);
      EXPECT_EQ(fresh.unnamed(), c.waiting == DestinationFile::Waiting::kUnnamed);
      fresh.write("fresh", 5);
      replacing.write("replaced", 8);
      dropped.write("x", 1);
      EXPECT_EQ(files_under("d").size(), c.visible);
      // All of the new content has been written at this point, and the old file still reads as
      // before: it is the commit that changes what the name shows.
      EXPECT_EQ(read("d/old"), "old");
      fresh.commit();
      replacing.commit();
    }
    EXPECT_EQ(files_under("d"), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(read("d/new"), "fresh");
    EXPECT_EQ(read("d/old"), "replaced");
    EXPECT_EQ(mode_of(path("d/new")), under_umask(0666));
    EXPECT_EQ(mode_of(path("d/old")), under_umask(0755));
    struct stat status;
    ASSERT_EQ(stat(path("d/old").c_str(), &status), 0);
    // The old file belonged to another user when the test runs as root. That its place now has our
    // own user as owner shows a new file there, not new content in the old one.
    EXPECT_EQ(status.st_uid, geteuid());
  }
}

// The launcher's registry reaches only the first entry of a name, letter case aside: the others
// are a warning and status 1, which -q keeps while it silences the words.
TEST_F(QvokTest, EntriesThatNoLookupReachesGiveStatusOneEvenWhenQuiet) {
  // The third entry repeats "a", and the fourth, "B", is the same name as "b" apart from its case,
  // so two of the four cannot be reached.
  put_archive("dup.qvok", {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"B", "4"}});
  const std::string never = ": an earlier entry has the same name (letter case aside)\n";
  const std::string where = "qvok: " + path("dup.qvok") + ": entry ";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {{"verify", path("dup.qvok")},
       where + "\"a\" cannot be reached" + never + where + "\"B\" cannot be reached" + never},
      {{"verify", "-q", path("dup.qvok")}, ""},
      {{"extract", path("dup.qvok"), "-C", path("out")},
       where + "\"a\" skipped" + never + where + "\"B\" skipped" + never},
      {{"extract", "-q", path("dup.qvok"), "-C", path("out")}, ""},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    fs::remove_all(path("out"));
    const Outcome run = qvok(kCases[i].args);
    EXPECT_EQ(run.status, 1) << "case " << i;
    // verify prints nothing on its output here, so the archive is not called sound when entries
    // are out of reach.
    EXPECT_EQ(run.out, "") << "case " << i;
    EXPECT_EQ(run.err, kCases[i].err) << "case " << i;
    if (kCases[i].args[0] == "extract") {
      EXPECT_EQ(files_under("out"), (std::vector<std::string>{"a", "b"})) << "case " << i;
      // "12" is the content of the first a and the first b. Had the later entries won, it would
      // read "34".
      EXPECT_EQ(read("out/a") + read("out/b"), "12") << "case " << i;
    }
  }
  put_archive("sound.qvok", {{"a", "1"}});
  const Outcome quiet = qvok({"verify", "-q", path("sound.qvok")});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out + quiet.err, "") << "nothing at all for a sound archive";
}

// On every thread the reader begins many entries ahead of the one it ends, and each begun
// entry holds a file being written, which may need a registered temporary name: more entries
// than may be registered at once still all come out.
TEST_F(QvokTest, ExtractWritesMoreEntriesThanTemporariesMayBeRegisteredAtOnce) {
  std::vector<ArchiveEntry> entries;
  std::vector<std::string> names;
  // Three times the limit makes sure that places have to be given back and used again during the
  // run, even if the entries begun at once fill the limit.
  for (int i = 0; i < 3 * TemporaryRegistration::kMaxTemporaries; ++i) {
    names.push_back("d" + std::to_string(i % 5) + "/f" + std::to_string(1000 + i));
    entries.push_back({names.back(), "entry " + std::to_string(i)});
  }
  // files_under returns sorted names, with the five folders one after another, while the entries
  // go round the folders. Just `names` is sorted, so entries[7] is still the one whose content is
  // "entry 7".
  std::sort(names.begin(), names.end());
  put_archive("many.qvok", entries);
  for (const char* threads : {"1", "16"}) {
    const std::string out = std::string("out") + threads;
    const Outcome run = qvok({"extract", path("many.qvok"), "-j", threads, "-C", path(out)});
    EXPECT_EQ(run.status, 0) << threads << ": " << run.err;
    EXPECT_EQ(files_under(out), names) << threads;
    EXPECT_EQ(read(out + "/" + entries[7].name), "entry 7") << threads;
  }
}

TEST_F(QvokTest, ExtractRefusesAFifoAtTheDestinationWithoutWaitingOnIt) {
  put_archive("fifo.qvok", {{"pipe", "payload"}});
  fs::create_directories(path("out"));
  ASSERT_EQ(mkfifo(path("out/pipe").c_str(), 0600), 0);
  // The two rounds differ in how a careless open would go wrong: without a reader, opening the
  // FIFO for writing waits for ever; with one, it succeeds and the content goes into the pipe. The
  // answer must be the same refusal in both.
  for (const bool reader_waits : {false, true}) {
    const int reader = reader_waits ? open(path("out/pipe").c_str(), O_RDONLY | O_NONBLOCK) : -1;
    const Outcome run = qvok({"extract", path("fifo.qvok"), "-C", path("out")});
    EXPECT_EQ(run.status, 1) << reader_waits;
    EXPECT_EQ(run.err, "qvok: " + path("out/pipe") + ": not a regular file (a FIFO)\n")
        << reader_waits;
    if (reader >= 0) close(reader);
    EXPECT_EQ(fs::status(path("out/pipe")).type(), fs::file_type::fifo) << reader_waits;
  }
}

TEST_F(QvokTest, ListShowsControlBytesEscapedSoEachEntryKeepsOneLine) {
  // The newline, tab and 0x7f bytes are shown as \x and two digits. The bytes of the accented
  // letter and the backslash itself stay as they are, so a backslash in the listing may also be
  // part of a name.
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
  // The result is one file with a backslash in its name, not a folder "dir" with a file in it.
  EXPECT_EQ(files_under("out"), std::vector<std::string>{"dir\\file"});
}

TEST_F(QvokTest, ExtractFindsNamesAsTheRegistryDoes) {
  put_archive("a.qvok", {{"l10n/En.json", "en"},
                         {"l10n/de.json", "de"},
                         {"L10N/EN.JSON", "hidden"},
                         {"l10n/en.json", "hidden too"}});
  // A name finds the first entry that matches it, letter case aside, and the file gets the name
  // stored in the archive, not the one typed. Two names for the same entry write it once. The
  // warnings about hidden entries come when the whole archive is extracted, not when names are
  // given.
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> written;
    std::string err;
  } kCases[] = {
      {{"l10n/EN.JSON"}, {"l10n/En.json"}, ""},
      {{"l10n/en.json", "L10N/En.Json", "l10n/de.json"}, {"l10n/En.json", "l10n/de.json"}, ""},
      {{},
       {"l10n/En.json", "l10n/de.json"},
       "qvok: " + path("a.qvok") +
           ": entry \"L10N/EN.JSON\" skipped: an earlier entry has the same name (letter case "
           "aside)\nqvok: " +
           path("a.qvok") +
           ": entry \"l10n/en.json\" skipped: an earlier entry has the same name (letter case "
           "aside)\n"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    fs::remove_all(path("out"));
    std::vector<std::string> args = {"extract", path("a.qvok"), "-C", path("out")};
    args.insert(args.end(), kCases[i].names.begin(), kCases[i].names.end());
    const Outcome run = qvok(args);
    // An entry that is never written is worth a warning and status 1.
    EXPECT_EQ(run.status, kCases[i].err.empty() ? 0 : 1) << "case " << i;
    EXPECT_EQ(run.err, kCases[i].err) << "case " << i;
    EXPECT_EQ(files_under("out"), kCases[i].written) << "case " << i;
    EXPECT_EQ(read("out/l10n/En.json"), "en") << "case " << i;
  }
}

TEST_F(QvokTest, ExtractOfANameNotInTheArchiveFailsAndWritesNothing) {
  put_archive("a.qvok", {{"l10n/en.json", "en"}});
  // The first name is in the archive and could have been extracted, so the missing folder "out"
  // shows that the names are looked up before anything is written.
  const Outcome run =
      qvok({"extract", path("a.qvok"), "-C", path("out"), "l10n/en.json", "l10n/fr.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qvok: l10n/fr.json: not found in " + path("a.qvok") + "\n");
  EXPECT_FALSE(fs::exists(path("out")));
}

// A sound archive of three entries, the first compressed, and the ways it can be damaged.
class DamagedArchiveTest : public QvokTest {
 protected:
  void SetUp() override {
    QvokTest::SetUp();
    m_bytes = write_archive({{"l10n/en.json", compressible_text()}, {"a.txt", "a"}, {"b.txt", "b"}},
                            ArchiveCompression::kWhenSmaller);
    // These letters start a bzip2 stream. The first entry is the compressed one, so the first
    // match is the start of its data.
    m_stream_at = m_bytes.find("BZh");
    ASSERT_NE(m_stream_at, std::string::npos);
  }

  // Spoils the stream's block checksum, which follows the 4-byte header and 6-byte block magic.
  std::string corrupt_stream(std::string bytes) const {
    // The checksum's first byte is at 4 + 6 = 10. Flipping bits of it leaves the compressed data
    // as it was, so the damage shows in the comparison of checksums and not in the decoding. XOR
    // with a value other than 0 is sure to change the byte.
    bytes[m_stream_at + 10] ^= 0x55;
    return bytes;
  }
  std::string cut_index(std::string bytes) const {
    // Bytes 8 to 11 hold the size of the index. One less leaves the file as long as it was but
    // cuts the last byte of the last name, b.txt, so the first two entries can still be read and
    // the third cannot.
    put_le32(bytes, 8, get_le32(bytes, 8) - 1);
    return bytes;
  }

  std::string entry_line() const {
    return "qvok: " + path("x.qvok") +
           ": entry \"l10n/en.json\" is damaged: its bzip2 stream does not give its " +
           std::to_string(compressible_text().size()) + " bytes\n";
  }
  std::string damage_line(const std::string& what) const {
    return "qvok: " + path("x.qvok") + ": damaged: " + what + "\n";
  }
  std::string cut_index_line() const {
    return damage_line("entry 3 is cut short: its 5-byte name runs past the end of the index");
  }
  // The index of the archive cut one byte short runs past the end.
  std::string cut_file_line() const {
    // Bytes 8 and 4 hold the size and the position of the index, which ends the file. Without its
    // last byte the file is one shorter than the two add up to.
    return damage_line("the " + std::to_string(get_le32(m_bytes, 8)) + "-byte index at byte " +
                       std::to_string(get_le32(m_bytes, 4)) + " runs past the end of the " +
                       std::to_string(m_bytes.size() - 1) + "-byte file");
  }

  std::string m_bytes;
  size_t m_stream_at = 0;
};

TEST_F(DamagedArchiveTest, VerifyNamesEachDamagedEntryAndTheIndex) {
  // A damaged entry does not end the check: the third archive has both faults, and verify reports
  // the entry first and then the index. A file of just the four first letters is an archive cut
  // short, while an empty one is no archive at all.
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
  // The cut falls in the third entry, so the two before it are listed, one line each, and the
  // status is 1 all the same.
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
    // The lines are the same as verify gives, but extract adds its own ending, which goes in front
    // of the final newline.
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
      EXPECT_EQ(run.err, "qvok: " + kCases[i].archive + ": " + kCases[i].reason + "\n")
          << command << " case " << i;
    }
  }
}

TEST_F(QvokTest, CommandLineErrorsGiveOneLineAndStatusTwo) {
  // Mistakes in the command line give status 2, while work that failed gives 1. The archives named
  // here do not exist, so the arguments have to be checked before a file is opened. In a bundle
  // the message picks out the letter at fault: "-vf" gives "-f" for extract, which knows -v.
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
      {{"list", "a.qvok", "-j", "2"}, "list: unknown option \"-j\""},
      {{"extract", "a.qvok", "--force"}, "extract: unknown option \"--force\""},
      {{"extract", "a.qvok", "-vf"}, "extract: unknown option \"-f\""},
      {{"pack", "a.qvok", "f", "-fC"}, "option -C needs a directory"},
      {{"pack", "a.qvok", "f", "--quiet=yes"}, "pack: unknown option \"--quiet=yes\""},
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
  // Without a command in front, -h is short for help; after pack it follows links instead.
  for (const char* help : {"--help", "-h"}) {
    const Outcome run = qvok({help});
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_EQ(run.err, "") << help;
    EXPECT_EQ(
        first_line(run.out),
        "usage: qvok pack ARCHIVE [-C DIR] [-j N] [-f] [-h] [-q] [-v] [--store] FILE|FOLDER...")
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
  // After "--" the names are operands even with a dash in front; "-f" would otherwise be the
  // option of pack. "-F" finds the entry "-f" because names are looked up without regard to letter
  // case.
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
    // Skipping in SetUp keeps the body of the test from running, so no test tries to start a
    // program with an empty path.
    if (m_program.empty()) GTEST_SKIP() << "QVOK_PATH names no qvok program";
  }

  // Starts the program with its standard input from `input_fd` and its output in the files
  // `out_name` and "stderr" of the test's folder; a `file_size_limit` makes writes past it
  // fail (EFBIG).
  pid_t start_program(const std::vector<std::string>& args, int input_fd,
                      rlim_t file_size_limit = RLIM_INFINITY,
                      const std::string& out_name = "stdout") const {
    const std::string out = path(out_name);
    const std::string err = path("stderr");
    const pid_t child = fork();
    if (child == 0) {
      // The copy that dup2 makes does not have the close-on-exec flag, so the program keeps it as
      // its standard input even though the pipe's own descriptors close at the exec.
      dup2(input_fd, 0);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      const rlimit limit = {file_size_limit, file_size_limit};
      // Whatever the test runner ignores, qvok meets the signals as a shell would start it.
      for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) signal(signal_number, SIG_DFL);
      // A write past the size limit raises this signal, which would end the program. An ignored
      // signal stays ignored across the exec, so qvok sees the write fail instead and can report
      // it.
      signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &limit);
      // The array holds pointers into m_program and `args`, both of which outlive the call, and
      // has to end with a null pointer. execv wants non-const pointers but does not change the
      // text.
      std::vector<char*> argv = {const_cast<char*>(m_program.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(m_program.c_str(), argv.data());
      // This is reached when execv failed. The child must not return into the test, and the status
      // 127 appears in the parent as one that no test expects.
      _exit(127);
    }
    return child;
  }

  // The run's exit status, or -1 when it did not end by exiting. `input` arrives on its
  // standard input through a pipe.
  Outcome run_program(const std::vector<std::string>& args, const std::string& input = "",
                      rlim_t file_size_limit = RLIM_INFINITY,
                      const std::string& out_name = "stdout") const {
    int in[2];
    // Close-on-exec matters for the writing end: if the child kept a copy of it, its own standard
    // input would never come to an end.
    if (pipe2(in, O_CLOEXEC) != 0) return {-1, "", "pipe failed"};
    const pid_t child = start_program(args, in[0], file_size_limit, out_name);
    close(in[0]);
    // Small inputs fit the pipe's buffer; the child may stop reading early, so failures count.
    if (!input.empty()) {
      const ssize_t written = write(in[1], input.data(), input.size());
      static_cast<void>(written);
    }
    // Closing the last writing end is what tells the program that its input is over, so it has to
    // happen before the wait, or both sides would wait for each other.
    close(in[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out_name), read("stderr")};
  }

  // Whether `child` holds open a file without a name in `folder`, as the kernel shows one made
  // with O_TMPFILE: "FOLDER/#INODE (deleted)".
  static bool writes_unnamed_file(pid_t child, const std::string& folder) {
    // The process may end, or close a descriptor, while it is being looked at. The error codes
    // turn that into an empty listing or an empty link, which counts as "no", instead of an
    // exception.
    std::error_code gone;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", gone)) {
      std::error_code closed;
      if (fs::read_symlink(fd.path(), closed).string().rfind(folder + "/#", 0) == 0) return true;
    }
    return false;
  }

  std::string m_program;
};

TEST_F(QvokProgramTest, ExitStatusesAndStreams) {
  put("src/l10n/en.json", compressible_text());
  const Outcome help = run_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(
      first_line(help.out),
      "usage: qvok pack ARCHIVE [-C DIR] [-j N] [-f] [-h] [-q] [-v] [--store] FILE|FOLDER...");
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
  // Writing to /dev/stdout must go to the open output; a file renamed onto that path would have
  // replaced the link for the whole system.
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
  put("out.qvok", kPrevious);
  fs::create_symlink("out.qvok", path("link.qvok"));
  for (const char* target : {"out.qvok", "link.qvok"}) {
    const Outcome run =
        run_program({"pack", path(target), "-C", path("src"), "blob.bin"}, "", 64 * 1024);
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.err, "qvok: " + path(target) + ": File too large\n") << target;
    EXPECT_EQ(read("out.qvok"), kPrevious) << target;
    // The files "stdout" and "stderr" are the output of the run itself, and link.qvok is listed
    // because it leads to a regular file. Anything beyond these would be a temporary left behind.
    EXPECT_EQ(files_under(""), (std::vector<std::string>{"link.qvok", "out.qvok", "src/blob.bin",
                                                         "stderr", "stdout"}))
        << target;
  }
}

TEST_F(QvokProgramTest, HostileArchivesEndInAnErrorNeverACrash) {
  std::string huge_index = write_archive({{"a", "a"}}, ArchiveCompression::kStore);
  // Each archive starts sound and gets one field overwritten: here the size of the index, then the
  // length of the first name, at the start of the index, and last the position of the entry's
  // data, four bytes further on.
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
      // A program ended by a signal gives -1 in run_program, so asking for status 1 also rules out
      // a crash.
      EXPECT_EQ(run.status, 1) << command[0] << " case " << i << ": " << run.err;
      const std::string expected = i == 3 ? "qvok: " + path("x.qvok") + ": not a qvok archive"
                                          : "qvok: " + path("x.qvok") + ": damaged";
      EXPECT_NE(run.err.find(expected), std::string::npos)
          << command[0] << " case " << i << ": " << run.err;
    }
    EXPECT_FALSE(fs::exists(path("out"))) << "case " << i;
  }
}

TEST_F(QvokProgramTest, ASignalDuringPackRemovesTheTemporaryAndEndsQvok) {
  // About two seconds of work for one thread, of which only the first moment is waited for.
  put("src/big.txt", compressible(1200000));
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    put("out.qvok", kPrevious);
    const Descriptor nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const pid_t child =
        start_program({"pack", path("out.qvok"), "-j", "1", "-C", path("src"), "."}, nothing.get());
    bool interrupted = false;
    while (!interrupted) {
      // The unnamed file shows that pack has begun to write. A signal sent earlier could arrive
      // before there is anything to clean up, and the test would prove nothing.
      interrupted = writes_unnamed_file(child, m_dir);
      if (interrupted) {
        // waitpid is not called for the child in this branch, so its status is still there to be
        // collected after the loop.
        kill(child, signal_number);
      } else if (waitpid(child, nullptr, WNOHANG) == child) {
        FAIL() << "pack ended before its temporary file was seen";
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Removing the temporary must not turn the signal into an ordinary exit: whoever started qvok
    // should still see that this signal ended it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << signal_number << ": status " << status;
    EXPECT_EQ(read("out.qvok"), kPrevious) << signal_number;
    EXPECT_EQ(files_under(""),
              (std::vector<std::string>{"out.qvok", "src/big.txt", "stderr", "stdout"}))
        << signal_number;
  }
}

// A killed extract (SIGKILL, the OOM killer) has no chance to clean up: every file it leaves
// is whole, and no temporary stays.
TEST_F(QvokProgramTest, AKilledExtractLeavesOnlyWholeFiles) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 32; ++i) {
    // The contents differ in the number at their end, so a file that was cut short or came out
    // under another name does not match.
    entries.push_back({"f" + std::to_string(100 + i), compressible(40000) + std::to_string(i)});
  }
  put_archive("big.qvok", entries);
  fs::create_directories(path("out"));
  const Descriptor nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const pid_t child =
      start_program({"extract", path("big.qvok"), "-j", "1", "-C", path("out")}, nothing.get());
  // The first unnamed file shows that extracting is under way, which with one thread leaves most
  // of the work still to do when the kill arrives.
  while (!writes_unnamed_file(child, path("out"))) {
    ASSERT_NE(waitpid(child, nullptr, WNOHANG), child) << "extract ended before it was killed";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::vector<std::string> left = files_under("out");
  EXPECT_LT(left.size(), entries.size());
  for (const std::string& name : left) {
    // The names run from f100 to f131, so the digits less 100 give the index of the entry. The
    // check that follows keeps a stray file, such as a temporary, from being used as an index
    // outside the list.
    const int number = std::stoi(name.substr(1)) - 100;
    ASSERT_TRUE(name.size() == 4 && number >= 0 && number < 32) << name;
    EXPECT_EQ(read("out/" + name), entries[number].content) << name;
  }
}

TEST_F(QvokProgramTest, PackToTheStandardOutputLeavesTheFileItWritesOut) {
  put("src/a.txt", "a");
  const Outcome run =
      run_program({"pack", "-", "-C", path("src"), "."}, "", RLIM_INFINITY, "src/out.qvok");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(qvok({"list", path("src/out.qvok")}).out, "         1          1 raw   a.txt\n");
}

}  // namespace
