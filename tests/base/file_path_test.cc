// Tests of FilePath: stripping, splitting, joining and the existence check.
#include "base/file_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/test_support.h"

namespace {

// Drives FilePath through tables of literal inputs and exact expected texts, so a new edge case is
// one more row. The string tests need no files; the fixture at the end builds files, folders and
// links in a temporary directory for exists(). Exactly two leading slashes act as a root of their
// own: "//" survives stripping, while "///" strips to "/".
struct Case {
  const char* input;
  const char* expected;
};

struct JoinCase {
  const char* path;
  const char* component;
  const char* expected;
};

TEST(FilePathTest, StripTrailingSeparators) {
  const Case cases[] = {
      {"", ""},    {"/", "/"},   {"//", "//"},     {"///", "/"},    {"////", "/"},
      {"a/", "a"}, {"a//", "a"}, {"abc//", "abc"}, {"//a/", "//a"}, {"/a/b", "/a/b"},
  };
  for (const Case& c : cases) {
    const FilePath path(c.input);
    EXPECT_EQ(path.strip_trailing_separators().str(), c.expected) << "input \"" << c.input << '"';
    // Stripping returns a new path, so the source must still read as it was given.
    EXPECT_EQ(path.str(), c.input);
  }
}

TEST(FilePathTest, DirectoryName) {
  // The last component goes together with the slashes around it: "/a/b/" gives "/a" and "a/b//c"
  // gives "a/b". A bare name gives "." rather than an empty text.
  const Case cases[] = {
      {"", "."},
      {"tool", "."},
      {"/", "/"},
      {"/tool", "/"},
      {"//", "//"},
      {"//tool", "//"},
      {"///tool", "//"},
      {"a/b", "a"},
      {"/a/b/", "/a"},
      {"a/b//c", "a/b"},
      {"a/", "."},
      {"a//b", "a"},
      {"/usr/local/bin/tool", "/usr/local/bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilePath(c.input).directory_name().str(), c.expected) << "input \"" << c.input << '"';
  }
}

TEST(FilePathTest, BaseName) {
  const Case cases[] = {
      {"", ""},      {"/", "/"},     {"//", "//"}, {"/tool", "tool"},
      {"a/b/", "b"}, {"abc", "abc"}, {"///", "/"}, {"/usr/local/bin/tool", "tool"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilePath(c.input).base_name().str(), c.expected) << "input \"" << c.input << '"';
  }
}

TEST(FilePathTest, AppendAllOverloadsAgree) {
  // Slashes at the end of the left side shrink to one joint, but the component is taken as
  // written: "a//" with "b" gives "a/b", while "a" with "/b" gives "a//b". An empty left side adds
  // no slash.
  const JoinCase cases[] = {
      {"", "x", "x"},
      {"a/", "", "a"},
      {"/", "x", "/x"},
      {"//", "x", "//x"},
      {"a//", "b", "a/b"},
      {"a", "/b", "a//b"},
      {"a", "b/", "a/b/"},
      {".", "x", "./x"},
      {"", "", ""},
      {"a", "..", "a/.."},
      {"/usr/bin", "quorvalin_x86_64", "/usr/bin/quorvalin_x86_64"},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.path + "\" + \"" + c.component + '"');
    const FilePath path(c.path);
    EXPECT_EQ(path.append(std::string(c.component)).str(), c.expected);
    EXPECT_EQ(path.append(FilePath(c.component)).str(), c.expected);
    EXPECT_EQ(path.append_native(c.component).str(), c.expected);
    EXPECT_EQ(path.str(), c.path);
  }
}

TEST(FilePathTest, SeparatorsAndAbsolutePaths) {
  EXPECT_TRUE(FilePath::is_separator('/'));
  for (const char c : {'\\', '.', ':', '\0', 'a'}) {
    // Printed as a number, since the zero byte has no visible form.
    EXPECT_FALSE(FilePath::is_separator(c)) << "char " << static_cast<int>(c);
  }
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {{"", false}, {"/", true}, {"//a", true}, {"a/b", false}, {"./a", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(FilePath(c.path).is_absolute(), c.absolute) << "path \"" << c.path << '"';
  }
}

class FilePathExistsTest : public testing::Test {
 protected:
  void SetUp() override {
    write_bytes(m_dir + "/file", "content");
    ASSERT_EQ(mkdir((m_dir + "/dir").c_str(), 0700), 0);
    ASSERT_EQ(symlink("file", (m_dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("missing", (m_dir + "/dangling").c_str()), 0);
    // Sparse, so its size needs 64-bit file offsets while its blocks take no disk space.
    std::ofstream sparse(m_dir + "/sparse", std::ios::binary);
    // 3 << 30 is 3221225472, past the 2147483647 that a signed 32-bit offset can hold.
    sparse.seekp(std::streamoff{3} << 30);
    sparse.put('x');
    ASSERT_TRUE(sparse.good());
  }

  // Must stay declared before m_dir, whose initialiser calls path() on it.
  const TempDir m_temp{"file_path_test"};
  const std::string& m_dir = m_temp.path();
};

TEST_F(FilePathExistsTest, FollowsLinksAndCountsEveryKindOfFile) {
  // An empty name makes append() return the folder itself, hence true. "dangling" is false because
  // the check follows the link to a target that is not there.
  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"file", true},         {"dir", true},       {"dir/", true},
      {"link", true},         {"dangling", false}, {"missing", false},
      {"file/inside", false}, {"", true},          {"sparse", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilePath(m_dir).append(std::string(c.name)).exists(), c.exists)
        << "name \"" << c.name << '"';
  }
  EXPECT_FALSE(FilePath().exists());
}

}  // namespace
