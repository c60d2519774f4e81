// Tests of StreamArchiveFile: finding the archive, reading and seeking, and sticky failures.
#include "base/archive_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "base/base_paths.h"
#include "base/path_service.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Runs StreamArchiveFile against real files, folders, a socket and a FIFO in a temporary folder.
// Lookup tests call open() with a bare name, which is resolved through the directories set in
// PathService, and read the captured stderr log to learn which paths were tried and in what order.
// The other tests pass a full path to open_path(). The reading test tracks the expected position
// itself, and the failure tests check that one failed call makes the object refuse all that
// follow.
constexpr char kArchiveName[] = "quorvalin.qvok";

class StreamArchiveFileTest : public testing::Test {
 protected:
  // A fresh executable directory and data directory under the test folder, made current.
  void use_directories(const std::string& tag) {
    // The tag keeps calls within one test apart: "0" gives "0_exe" and "0_data", so an archive
    // written for one case cannot be found by the next.
    m_exe_dir = m_dir + "/" + tag + "_exe";
    m_data_dir = m_dir + "/" + tag + "_data";
    std::filesystem::create_directory(m_exe_dir);
    std::filesystem::create_directory(m_data_dir);
    // Nothing in this fixture puts the former directories back, so a test that opens by bare name
    // has to call this first.
    PathService::override(kPathExecutableDir, FilePath(m_exe_dir));
    PathService::override(kPathDataDir, FilePath(m_data_dir));
  }

  // Has to be declared before `m_dir`, which refers to the path held inside it; members are
  // initialized in declaration order.
  const TempDir m_temp{"archive_file_test"};
  const std::string& m_dir = m_temp.path();
  std::string m_exe_dir;
  std::string m_data_dir;
};

TEST_F(StreamArchiveFileTest, LooksInExecutableDirectoryThenDataDirectory) {
  struct Case {
    bool in_exe_dir;
    bool in_data_dir;
    bool opens;
  };
  const Case cases[] = {
      {true, false, true},
      {false, true, true},
      {true, true, true},
      {false, false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Case& c = cases[i];
    use_directories(std::to_string(i));
    const std::string exe_path = m_exe_dir + "/" + kArchiveName;
    const std::string data_path = m_data_dir + "/" + kArchiveName;
    // The two contents differ in length, 3 and 5 bytes, so length() below tells which copy was
    // opened when both exist.
    if (c.in_exe_dir) write_bytes(exe_path, "exe");
    if (c.in_data_dir) write_bytes(data_path, "data!");

    StreamArchiveFile file;
    testing::internal::CaptureStderr();
    const bool opened = file.open(kArchiveName);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(opened, c.opens);
    EXPECT_EQ(file.good(), c.opens);
    const std::string missing_exe = "Could not find archive at " + exe_path + "\n";
    // The two sides are equal when the message for the executable directory is logged exactly in
    // the cases where no archive lies there.
    EXPECT_EQ(log.find(missing_exe) == std::string::npos, c.in_exe_dir) << log;
    if (c.in_exe_dir) {
      EXPECT_THAT(log, HasSubstr("Found archive at " + exe_path + "\n"));
      EXPECT_EQ(file.length(), 3u);
    } else if (c.in_data_dir) {
      EXPECT_THAT(log, HasSubstr("Found archive at " + data_path + "\n"));
      // The miss must be logged before the hit, which shows that the executable directory is tried
      // first.
      EXPECT_LT(log.find(missing_exe), log.find("Found archive at "));
      EXPECT_EQ(file.length(), 5u);
    } else {
      EXPECT_THAT(log, HasSubstr("Could not find archive at " + data_path + "\n"));
      EXPECT_THAT(log, Not(HasSubstr("Found archive at ")));
    }
  }
}

// A socket exists for stat() but cannot be opened for reading, whoever runs the test.
TEST_F(StreamArchiveFileTest, UnopenableArchiveIsNotLookedForInDataDirectory) {
  use_directories("socket");
  const std::string exe_path = m_exe_dir + "/" + kArchiveName;
  // A good archive in the data directory would make open() succeed if the search went on after the
  // socket, so the failure below shows that it stopped.
  write_bytes(m_data_dir + "/" + kArchiveName, "data");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `sun_path` is a short fixed array and strcpy does not check its size, so a long temporary path
  // must stop the test here.
  ASSERT_LT(exe_path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, exe_path.c_str());
  // Binding is what creates the socket's file at `exe_path`.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  StreamArchiveFile file;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(file.open(kArchiveName));
  const std::string log = testing::internal::GetCapturedStderr();
  close(fd);

  EXPECT_FALSE(file.good());
  EXPECT_THAT(log, HasSubstr("Found archive at " + exe_path + "\n"));
  EXPECT_THAT(log, HasSubstr("Could not open archive file at " + exe_path + "\n"));
  EXPECT_THAT(log, Not(HasSubstr(m_data_dir)));
}

// Descriptors from the lowest free one up are refused while this lives.
class NoSpareDescriptors {
 public:
  NoSpareDescriptors() {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    // dup() returns the lowest free descriptor, and closing it at once frees that number again.
    const int lowest_free = dup(0);
    close(lowest_free);
    // The limit is one above the highest descriptor allowed: if 5 is the lowest free one, a limit
    // of 5 refuses 5 and up while those already open keep working. Only the soft limit drops;
    // keeping the hard one lets the destructor raise it again without privileges.
    const rlimit none = {static_cast<rlim_t>(lowest_free), m_saved.rlim_max};
    setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoSpareDescriptors() { setrlimit(RLIMIT_NOFILE, &m_saved); }

 private:
  rlimit m_saved{};
};

// A path that is not a regular file is refused before it is opened, so a FIFO never blocks.
TEST_F(StreamArchiveFileTest, FailedOpenSaysWhy) {
  const std::string fifo = m_dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write_bytes(m_dir + "/regular", "bytes");
  struct Case {
    std::string path;
    bool without_descriptors;
    std::string failure;
  };
  const Case cases[] = {
      {m_dir + "/absent", false, "No such file or directory"},
      {m_dir, false, "not a regular file (a folder)"},
      {fifo, false, "not a regular file (a FIFO)"},
      {"/dev/null", false, "not a regular file (a character device)"},
      {m_dir + "/regular", true, "Too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    StreamArchiveFile file;
    testing::internal::CaptureStderr();
    bool opened;
    {
      // A null pointer leaves the limit alone. The enclosing block ends the limit before the
      // captured stderr is read back, as that needs a descriptor of its own.
      std::unique_ptr<NoSpareDescriptors> limit(c.without_descriptors ? new NoSpareDescriptors
                                                                      : nullptr);
      opened = file.open_path(c.path);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_FALSE(file.good());
    EXPECT_EQ(file.path(), c.path);
    EXPECT_EQ(file.failure(), c.failure);
  }
}

TEST_F(StreamArchiveFileTest, OpenPathOfMissingFileFails) {
  const std::string path = m_dir + "/absent.qvok";
  StreamArchiveFile file;
  EXPECT_FALSE(file.good());
  EXPECT_EQ(file.length(), 0u);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(file.open_path(path));
  const std::string log = testing::internal::GetCapturedStderr();
  // The path is logged as found although nothing is there: open_path() does not search, and the
  // failure is reported only by the second message.
  EXPECT_THAT(log, HasSubstr("Found archive at " + path + "\n"));
  EXPECT_THAT(log, HasSubstr("Could not open archive file at " + path + "\n"));
  EXPECT_FALSE(file.good());
}

// Seeks and reads in any order give the file's bytes, across and within the stream's buffer.
TEST_F(StreamArchiveFileTest, ReadsWhatLiesAtEveryPosition) {
  std::string bytes(3 << 20, '\0');
  // `i * 7` alone repeats every 256 bytes; adding `i / 251` shifts each repeat, so that a read
  // from the wrong offset shows. Index 0 holds 0, for example, and index 256 holds 1.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  const std::string path = m_dir + "/bytes.bin";
  write_bytes(path, bytes);

  struct Step {
    int seek;  // -1: read on from where the last read ended
    int count;
  };
  // The steps read on, jump back and forth, seek to where the stream already is (70020) and read
  // nothing. The 2 MiB read from 1 MiB ends exactly at the end of the file, which must not count
  // as a failure, nor must a seek to the end.
  const Step steps[] = {
      {4, 8},
      {-1, 100},
      {12, 1},
      {0, 4},
      {70000, 10},
      {-1, 10},
      {70020, 5},
      {70000, 30},
      {1 << 20, 1 << 21},
      {100, 200000},
      {5, 0},
      {3 << 20, 0},
      {(3 << 20) - 9, 9},
  };
  StreamArchiveFile file;
  ASSERT_TRUE(file.open_path(path));
  EXPECT_EQ(file.length(), bytes.size());
  size_t position = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    if (steps[i].seek >= 0) {
      ASSERT_TRUE(file.seek(steps[i].seek));
      position = steps[i].seek;
    }
    std::string got(steps[i].count, '\0');
    ASSERT_TRUE(file.read(&got[0], steps[i].count));
    EXPECT_EQ(got, bytes.substr(position, steps[i].count));
    position += steps[i].count;
    EXPECT_TRUE(file.good());
  }
}

TEST_F(StreamArchiveFileTest, FailureIsSticky) {
  const std::string path = m_dir + "/ten.bin";
  write_bytes(path, "0123456789");
  struct Case {
    const char* what;
    // Returns the result of the call meant to fail, so a true value means that the failure was
    // missed.
    bool (*fail)(StreamArchiveFile&);
  };
  // The file has ten bytes: after a seek to 5, reading 8 would need 13. The position 2^31 reaches
  // seek() as -1, since archive_position() turns it into that.
  const Case cases[] = {
      {"read past the end",
       [](StreamArchiveFile& f) {
         char b[8];
         return f.seek(5) && f.read(b, sizeof(b));
       }},
      {"negative seek", [](StreamArchiveFile& f) { return f.seek(-1); }},
      {"seek to 2^31", [](StreamArchiveFile& f) { return f.seek(archive_position(0x80000000u)); }},
      {"negative read",
       [](StreamArchiveFile& f) {
         char b[1];
         return f.read(b, -1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamArchiveFile file;
    ASSERT_TRUE(file.open_path(path));
    EXPECT_FALSE(c.fail(file));
    char byte;
    EXPECT_FALSE(file.good());
    // Position 0 and a one-byte read are valid in this file, so only the earlier failure can make
    // them fail.
    EXPECT_FALSE(file.seek(0));
    EXPECT_FALSE(file.read(&byte, 1));
    EXPECT_FALSE(file.good());
  }
}

TEST(ArchivePositionTest, FieldsOf2To31AndAboveAreRefused) {
  // 0x7fffffff is the largest value kept; from 0x80000000 on the result is -1, a position that
  // seek() refuses.
  EXPECT_EQ(archive_position(0), 0);
  EXPECT_EQ(archive_position(0x7fffffffu), 0x7fffffff);
  EXPECT_EQ(archive_position(0x80000000u), -1);
  EXPECT_EQ(archive_position(0xffffffffu), -1);
}

}  // namespace
