// Tests of the test helpers themselves: whole-file reads and writes that fail loudly, and
// scratch folders under TMPDIR.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

class TestSupportTest : public testing::Test {
 protected:
  // Must stay declared before m_dir, which is bound to a string inside it; members are initialized
  // in the order of declaration. gtest builds a new fixture for each test, so no two tests share a
  // folder.
  const TempDir m_temp{"test_support_test"};
  const std::string& m_dir = m_temp.path();
};

TEST_F(TestSupportTest, WrittenBytesReadBackWholeAndAnEmptyFileReadsEmpty) {
  // The length 3 keeps the zero byte, at which a plain literal would end. The 200003 bytes exceed
  // the 65536-byte read buffer, so reading them back takes at least four rounds.
  const std::string bytes = std::string("a\0b", 3) + incompressible(200000);
  write_bytes(m_dir + "/f", bytes);
  EXPECT_EQ(bytes, read_bytes(m_dir + "/f"));
  EXPECT_EQ(bytes, read_bytes_if_present(m_dir + "/f"));
  write_bytes(m_dir + "/f", "");
  EXPECT_EQ("", read_bytes(m_dir + "/f")) << "an existing file is replaced, not appended to";
}

TEST_F(TestSupportTest, FilesThatCannotBeReadOrWrittenThrowWithThePathAndTheReason) {
  const std::string missing = m_dir + "/missing";
  EXPECT_EQ("cannot read \"" + missing + "\": No such file or directory",
            thrown_text([&] { read_bytes(missing); }));
  // Here the open succeeds and the read fails, while writing to the folder below already fails at
  // the open.
  EXPECT_EQ("cannot read \"" + m_dir + "\": Is a directory",
            thrown_text([&] { read_bytes(m_dir); }));
  EXPECT_EQ("", read_bytes_if_present(missing)) << "only the lenient read takes absence for empty";
  EXPECT_EQ("cannot read \"" + m_dir + "\": Is a directory",
            thrown_text([&] { read_bytes_if_present(m_dir); }));
  // O_CREAT makes a missing file but not the folder it should lie in.
  EXPECT_EQ("cannot write \"" + missing + "/f\": No such file or directory",
            thrown_text([&] { write_bytes(missing + "/f", "x"); }));
  EXPECT_EQ("cannot write \"" + m_dir + "\": Is a directory",
            thrown_text([&] { write_bytes(m_dir, "x"); }));
  // /dev/full opens normally and refuses each write, which takes the path through fail_closing and
  // shows that errno outlives the close.
  EXPECT_EQ("cannot write \"/dev/full\": No space left on device",
            thrown_text([] { write_bytes("/dev/full", "x"); }))
      << "a write that fails after the open";
}

// Sets TMPDIR for its lifetime, then puts back what was there.
class ScopedTmpdir {
 public:
  // The value is copied because a later setenv may invalidate what getenv returned. m_saved is
  // declared first, so it is set before m_value's initializer reads it.
  ScopedTmpdir() : m_saved(getenv("TMPDIR") != nullptr), m_value(m_saved ? getenv("TMPDIR") : "") {}
  // An unset variable is unset again and not left as an empty one.
  ~ScopedTmpdir() { set(m_saved ? m_value.c_str() : nullptr); }

  // Null unsets it.
  void set(const char* value) {
    if (value)
      setenv("TMPDIR", value, 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  bool m_saved;
  std::string m_value;
};

TEST(TempDirTest, FoldersAreMadeUnderTmpdirOrElseTmp) {
  // Declared before `tmpdir`, so it is made under the original TMPDIR and removed only after that
  // value is back.
  const TempDir outer{"temp_dir_test"};
  ScopedTmpdir tmpdir;
  const struct {
    const char* tmpdir;
    std::string parent;
  } cases[] = {
      {outer.path().c_str(), outer.path()},
      {nullptr, "/tmp"},
      {"", "/tmp"},
  };
  for (const auto& c : cases) {
    tmpdir.set(c.tmpdir);
    std::string made;
    {
      const TempDir dir{"inner"};
      made = dir.path();
      // Cuts off the six characters mkdtemp chose: "/tmp/inner.AbCdEf" leaves "/tmp/inner.".
      EXPECT_EQ(c.parent + "/inner.", made.substr(0, made.size() - 6)) << made;
      struct stat status;
      EXPECT_TRUE(stat(made.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) << made;
    }
    // The inner scope has ended, so the destructor of `dir` has run by now.
    EXPECT_NE(0, access(made.c_str(), F_OK)) << made << " is removed with its TempDir";
  }
}

TEST(TempDirTest, AFolderThatCannotBeMadeThrowsWithItsPattern) {
  const TempDir outer{"temp_dir_test"};
  ScopedTmpdir tmpdir;
  tmpdir.set((outer.path() + "/missing").c_str());
  // The X's show that the message quotes the pattern asked for and not a name mkdtemp tried.
  EXPECT_EQ("cannot create \"" + outer.path() + "/missing/x.XXXXXX\": No such file or directory",
            thrown_text([] { const TempDir dir{"x"}; }));
}

}  // namespace
