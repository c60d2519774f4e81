// Tests of PathService and the platform path provider, overrides included.
#include "base/path_service.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/base_paths.h"
#include "base/file_path.h"

namespace {

// Overrides are process-wide and permanent, so every test that sets one runs `checks` in a
// child process. The child's exit code carries the outcome of its expectations back and its
// failure messages go to stderr, which the parent's report shows.
template <typename Checks>
void expect_in_child(Checks checks) {
  const auto run_checks = [&checks] {
    checks();
    const testing::TestResult& result =
        *testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
      std::fprintf(stderr, "%s\n", result.GetTestPartResult(i).message());
    }
    _exit(result.Failed() ? 1 : 0);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_checks(), testing::ExitedWithCode(0), "");
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

TEST(PathServiceTest, ExecutableFileAndItsDirectory) {
  const FilePath file = PathService::get(kPathExecutableFile);
  EXPECT_TRUE(file.is_absolute()) << file.str();
  EXPECT_TRUE(same_file(file.str(), "/proc/self/exe")) << file.str();

  const FilePath dir = PathService::get(kPathExecutableDir);
  EXPECT_EQ(dir.str(), file.directory_name().str());
  EXPECT_TRUE(dir.str() == "/" || dir.str().back() != '/') << dir.str();
  EXPECT_EQ(dir.append(file.base_name()).str(), file.str());
  for (const int key : {kPathAlternateDir, kPathDataDir}) {
    EXPECT_EQ(PathService::get(key).str(), dir.str()) << "key " << key;
  }
}

TEST(PathServiceTest, HomeDirectoryComesFromTheUserDatabase) {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr) GTEST_SKIP() << "the user database has no entry for this user";
  EXPECT_EQ(PathService::get(kPathHomeDir).str(), entry->pw_dir);
}

TEST(PathServiceTest, UnknownKeysGiveAnEmptyPath) {
  for (const int key : {0, 6, -1, 1000}) {
    EXPECT_EQ(PathService::get(key).str(), "") << "key " << key;
  }
}

TEST(PathServiceTest, ProviderAnswersOnlyHomeAndExecutableFile) {
  const struct {
    int key;
    bool answers;
  } cases[] = {{0, false},
               {kPathExecutableDir, false},
               {kPathAlternateDir, false},
               {kPathHomeDir, true},
               {kPathDataDir, false},
               {kPathExecutableFile, true},
               {6, false}};
  for (const auto& c : cases) {
    FilePath result("untouched");
    EXPECT_EQ(path_provider(c.key, &result), c.answers) << "key " << c.key;
    EXPECT_EQ(result.str() == "untouched", !c.answers) << "key " << c.key;
  }
}

TEST(PathServiceTest, ProviderLeavesHomeUntouchedForAUserWithoutEntry) {
  if (getuid() != 0) {
    GTEST_SKIP() << "switching to a user without a database entry needs root";
  }
  uid_t uid = 54321;
  while (getpwuid(uid) != nullptr) {
    ++uid;
  }
  expect_in_child([uid] {
    ASSERT_EQ(setuid(uid), 0);
    FilePath result("untouched");
    EXPECT_FALSE(path_provider(kPathHomeDir, &result));
    EXPECT_EQ(result.str(), "untouched");
    EXPECT_EQ(PathService::get(kPathHomeDir).str(), "");
  });
}

TEST(PathServiceTest, ExecutableFileOverrideMovesTheDirectoryKeys) {
  expect_in_child([] {
    PathService::override(kPathExecutableFile, FilePath("/opt/x/bin/tool"));
    EXPECT_EQ(PathService::get(kPathExecutableFile).str(), "/opt/x/bin/tool");
    for (const int key : {kPathExecutableDir, kPathAlternateDir, kPathDataDir}) {
      EXPECT_EQ(PathService::get(key).str(), "/opt/x/bin") << "key " << key;
    }
  });
}

TEST(PathServiceTest, UnknownExecutableMakesTheDirectoryKeysCurrentDirectory) {
  expect_in_child([] {
    PathService::override(kPathExecutableFile, FilePath());
    for (const int key : {kPathExecutableDir, kPathAlternateDir, kPathDataDir}) {
      EXPECT_EQ(PathService::get(key).str(), ".") << "key " << key;
    }
  });
}

TEST(PathServiceTest, ExecutableDirOverrideMovesAlternateAndDataOnly) {
  const std::string real_file = PathService::get(kPathExecutableFile).str();
  expect_in_child([real_file] {
    PathService::override(kPathExecutableDir, FilePath("/data"));
    EXPECT_EQ(PathService::get(kPathAlternateDir).str(), "/data");
    EXPECT_EQ(PathService::get(kPathDataDir).str(), "/data");
    EXPECT_EQ(PathService::get(kPathExecutableFile).str(), real_file);
  });
}

TEST(PathServiceTest, LaterOverrideReplacesEarlierAndStoresAnyKeyUnchecked) {
  expect_in_child([] {
    PathService::override(kPathDataDir, FilePath("/first"));
    PathService::override(kPathDataDir, FilePath("/second"));
    PathService::override(kPathExecutableFile, FilePath("/opt/x/bin/tool"));
    PathService::override(6, FilePath("relative//"));
    EXPECT_EQ(PathService::get(kPathDataDir).str(), "/second");
    EXPECT_EQ(PathService::get(kPathAlternateDir).str(), "/opt/x/bin");
    EXPECT_EQ(PathService::get(6).str(), "relative//");
  });
}

}  // namespace
