// Tests of the checked-file module: regular files opened without blocking, the folder walk that
// refuses links even while folders are swapped, and the write loop.
#include "base/checked_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Small trees of files, folders, links and a FIFO are built in a temporary folder and then opened
// by relative paths from a descriptor of their root. The walks report a failure as the path
// reached so far and a reason, which the table tests join into one string to compare. Another test
// races the walk against a thread that swaps a folder for a link. The write loop is tested apart
// from the fixture, on a pipe and on a device that is always full.
class CheckedFileTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return m_dir + "/" + name; }
  void put(const std::string& name, const std::string& content) const {
    // Parent folders are made first, so a test can put a nested file such as "a/b/file" in one
    // call.
    fs::create_directories(fs::path(path(name)).parent_path());
    write_bytes(path(name), content);
  }
  Descriptor open_dir() const { return Descriptor(open(m_dir.c_str(), O_RDONLY | O_DIRECTORY)); }

  const TempDir m_temp{"checked_file_test"};
  // This reference is bound to what m_temp returns, and members are initialized in the order of
  // declaration, so m_temp must stay above it.
  const std::string& m_dir = m_temp.path();
};

std::string content_of(const Descriptor& file) {
  std::string content(64, '\0');
  // Reading at offset 0 with pread leaves the descriptor's position alone. At most 64 bytes are
  // returned, enough for the short contents used here, and a failed read gives an empty string.
  const ssize_t count = pread(file.get(), &content[0], content.size(), 0);
  content.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return content;
}

TEST_F(CheckedFileTest, OpensOnlyRegularFilesAndSaysWhyNot) {
  put("a/b/file", "content");
  put("outside", "outside");
  // A link's target is resolved from the folder that holds the link, so this one leads to a/b/file
  // and the next one to a/b.
  fs::create_symlink("file", path("a/b/link"));
  fs::create_directory_symlink("b", path("a/folder-link"));
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const struct {
    const char* path;
    Links links;
    std::string result;  // the content, or the failure's path and reason
  } kCases[] = {
      {"a/b/file", Links::kRefuse, "content"},
      {"a/b/link", Links::kFollow, "content"},
      {"a/folder-link/file", Links::kFollow, "content"},
      {"a/b/link", Links::kRefuse, "a/b/link: it is a symbolic link"},
      {"a/folder-link/file", Links::kRefuse, "a/folder-link: it is a symbolic link"},
      {"fifo", Links::kFollow, "fifo: not a regular file (a FIFO)"},
      {"a", Links::kRefuse, "a: not a regular file (a folder)"},
      {"a/missing", Links::kRefuse, "a/missing: No such file or directory"},
      {"a/b/file/below", Links::kRefuse, "a/b/file: Not a directory"},
  };
  const Descriptor root = open_dir();
  for (size_t i = 0; i < std::size(kCases); ++i) {
    struct stat status;
    WalkFailure failure;
    const Descriptor file =
        open_regular_file(root.get(), kCases[i].path, kCases[i].links, &status, &failure);
    const std::string result =
        file.valid() ? content_of(file) : failure.path + ": " + failure.reason;
    EXPECT_EQ(result, kCases[i].result) << "case " << i;
    if (file.valid()) {
      EXPECT_TRUE(S_ISREG(status.st_mode)) << "case " << i;
    }
  }
}

TEST_F(CheckedFileTest, OpenFolderMakesMissingFoldersButNeverFollowsALinkWhenRefusing) {
  put("outside/kept", "");
  fs::create_directories(path("tree"));
  fs::create_directory_symlink(path("outside"), path("tree/link"));
  const struct {
    const char* path;
    Links links;
    bool create;
    std::string failure;  // "" when it opens
  } kCases[] = {
      {"tree/new/deeper", Links::kRefuse, true, ""},
      {"tree/new/deeper", Links::kRefuse, false, ""},
      {"tree/absent/x", Links::kRefuse, false, "tree/absent: No such file or directory"},
      {"tree/link/made", Links::kRefuse, true, "tree/link: it is a symbolic link"},
      {"tree/link", Links::kFollow, false, ""},
      {"outside/kept/x", Links::kFollow, true, "outside/kept: Not a directory"},
      {"", Links::kRefuse, false, ""},
  };
  const Descriptor root = open_dir();
  for (size_t i = 0; i < std::size(kCases); ++i) {
    WalkFailure failure;
    const Descriptor folder =
        open_folder(root.get(), kCases[i].path, kCases[i].links, kCases[i].create, &failure);
    EXPECT_EQ(folder.valid() ? "" : failure.path + ": " + failure.reason, kCases[i].failure)
        << "case " << i;
  }
  EXPECT_TRUE(fs::is_directory(path("tree/new/deeper")));
  // The refused case "tree/link/made" asked for creation, so this shows that no folder was made on
  // the far side of the link before the walk gave up.
  EXPECT_FALSE(fs::exists(path("outside/made")));
}

// A helper thread swaps the folder `tree/d` with a link to a folder outside the tree, again and
// again, while the walk opens paths through it: the walk may fail, but must never reach outside.
TEST_F(CheckedFileTest, AFolderSwappedForALinkIsRefusedNeverFollowed) {
  put("tree/d/file", "inside");
  put("outside/file", "outside");
  // Both names stay inside tree, so the relative target still leads to the outside folder when the
  // link is called "d".
  fs::create_directory_symlink("../outside", path("tree/l"));
  const Descriptor root(open(path("tree").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(root.valid());
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      // RENAME_EXCHANGE swaps the two names in one step. "d" therefore exists at every moment,
      // either as the real folder or as the link.
      if (renameat2(root.get(), "d", root.get(), "l", RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  int opened = 0;
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    struct stat status;
    WalkFailure failure;
    const Descriptor file =
        open_regular_file(root.get(), "d/file", Links::kRefuse, &status, &failure);
    if (file.valid()) {
      ++opened;
      // Files of the same name lie on both sides with different contents, so the text read tells
      // which one was opened.
      ASSERT_EQ(content_of(file), "inside") << "attempt " << i;
    } else {
      ++refused;
    }
    // The result is ignored because either outcome is allowed. What counts is checked after the
    // loop: "made" must not appear in the outside folder.
    open_folder(root.get(), "d/made", Links::kRefuse, true, &failure);
  }
  stop = true;
  swapper.join();
  EXPECT_FALSE(fs::exists(path("outside/made")));
  // How often each outcome occurs depends on scheduling, so the counts are recorded with the test
  // result and not checked.
  RecordProperty("swaps", swaps.load());
  RecordProperty("opened", opened);
  RecordProperty("refused", refused);
}

TEST(WriteAllTest, WritesEverythingOrReportsTheSystemsReason) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const Descriptor reader(pipe_ends[0]);
  Descriptor writer(pipe_ends[1]);
  // More than a pipe holds at once, so the writes come back short while the reader drains.
  const std::string bytes = incompressible(1 << 20);
  std::string received;
  std::thread drain([&] {
    char buffer[4096];
    ssize_t count;
    while ((count = read(reader.get(), buffer, sizeof buffer)) > 0) received.append(buffer, count);
  });
  EXPECT_TRUE(write_all(writer.get(), bytes.data(), bytes.size()));
  // The drain thread's read returns 0 only once the write end is closed, so closing has to come
  // before the join, which would otherwise wait forever.
  writer.close();
  drain.join();
  EXPECT_EQ(received, bytes);

  // On Linux a write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
  const Descriptor full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full.valid()) GTEST_SKIP() << "no /dev/full";
  // Clearing errno first makes sure that the value checked below was set by the failed write.
  errno = 0;
  EXPECT_FALSE(write_all(full.get(), "x", 1));
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
