// Tests of PathService and the platform path provider, overrides included, and of finding the
// executable from argv[0].
#include "base/path_service.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "base/base_paths.h"
#include "base/file_path.h"
#include "support/test_support.h"

namespace {

// Overrides are process-wide and permanent, so every test that sets one runs `checks` in a
// child process. The child's exit code carries the outcome of its expectations back and its
// failure messages go to stderr, which the parent's report shows.
template <typename Checks>
void expect_in_child(Checks checks) {
  const auto run_checks = [&checks] {
    // An ASSERT that fails inside returns from the lambda only, so the reporting below still runs.
    checks();
    // Holds what this process has recorded for the current test so far.
    const testing::TestResult& result =
        *testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i) {
      std::fprintf(stderr, "%s\n", result.GetTestPartResult(i).message());
    }
    // Ends the child at once, without static destructors or exit handlers. stderr is unbuffered,
    // so the messages are already out.
    _exit(result.Failed() ? 1 : 0);
  };
  // The child starts the program again and runs the test up to this point, so code placed before
  // expect_in_child() runs in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_checks(), testing::ExitedWithCode(0), "");
}

// Compares device and inode, so two spellings of one file count as equal. stat() follows links,
// which lets "/proc/self/exe" stand for the running program. The result is false if either path
// cannot be read.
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
  // Only the root may end in a slash.
  EXPECT_TRUE(dir.str() == "/" || dir.str().back() != '/') << dir.str();
  // Folder and name must join back to exactly the same text.
  EXPECT_EQ(dir.append(file.base_name()).str(), file.str());
  // Without overrides both keys fall back to the executable's folder.
  for (const int key : {kPathAlternateDir, kPathDataDir}) {
    EXPECT_EQ(PathService::get(key).str(), dir.str()) << "key " << key;
  }
}

TEST(PathServiceTest, HomeDirectoryComesFromTheUserDatabase) {
  // The expectation is taken from the user's entry, not from the HOME variable.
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
  // The folder keys have values in PathService::get(), yet the provider answers false for them:
  // they are derived from the executable's path and not looked up here.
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
    // A marker value: when the provider answers false, it must not have written to the result.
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
  // Moves up from 54321 to the first id without an entry.
  while (getpwuid(uid) != nullptr) {
    ++uid;
  }
  expect_in_child([uid] {
    // Giving up root cannot be undone, so this must happen in the child.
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
    // None of these keys is overridden itself; their values come from the folder part of the new
    // file path.
    for (const int key : {kPathExecutableDir, kPathAlternateDir, kPathDataDir}) {
      EXPECT_EQ(PathService::get(key).str(), "/opt/x/bin") << "key " << key;
    }
  });
}

TEST(PathServiceTest, UnknownExecutableMakesTheDirectoryKeysCurrentDirectory) {
  expect_in_child([] {
    // The directory name of an empty path is ".", and the folder keys take that over.
    PathService::override(kPathExecutableFile, FilePath());
    for (const int key : {kPathExecutableDir, kPathAlternateDir, kPathDataDir}) {
      EXPECT_EQ(PathService::get(key).str(), ".") << "key " << key;
    }
  });
}

TEST(PathServiceTest, ExecutableDirOverrideMovesAlternateAndDataOnly) {
  // Read before the override, to show that derivation runs one way: a new folder does not change
  // the file.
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
    // Alternate follows the new executable, but data keeps "/second", since a key's own override
    // wins over the derived value even when the file is overridden later.
    PathService::override(kPathExecutableFile, FilePath("/opt/x/bin/tool"));
    // No key or path check applies: the path stays relative and keeps both slashes.
    PathService::override(6, FilePath("relative//"));
    EXPECT_EQ(PathService::get(kPathDataDir).str(), "/second");
    EXPECT_EQ(PathService::get(kPathAlternateDir).str(), "/opt/x/bin");
    EXPECT_EQ(PathService::get(6).str(), "relative//");
  });
}

// An installed suite: the launcher in lib/quorvalin, reached through links the way a package
// or a user links it, and files that must not be taken for it.
class ExecutableFromArgv0Test : public testing::Test {
 protected:
  void SetUp() override {
    // mkdir() makes one level at a time, so parents come before children.
    ASSERT_EQ(mkdir((m_root + "/lib").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m_root + "/lib/quorvalin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m_root + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m_root + "/chain").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m_root + "/plain").c_str(), 0755), 0);
    write_bytes(m_launcher, "#!/bin/sh\n");
    ASSERT_EQ(chmod(m_launcher.c_str(), 0755), 0);
    write_bytes(m_root + "/plain/tool", "#!/bin/sh\n");
    // No execute bit, so a search of PATH has to pass this file over.
    ASSERT_EQ(chmod((m_root + "/plain/tool").c_str(), 0644), 0);
    // A relative target counts from the folder that holds the link: "b" in chain/a means chain/b.
    const struct {
      std::string target;
      std::string link;
    } links[] = {
        {"../lib/quorvalin/quorvalin", "bin/quorvalin"},
        {"bin", "linked-bin"},
        {"b", "chain/a"},
        {"../bin/quorvalin", "chain/b"},
        {m_launcher, "absolute"},
        {"nowhere", "dangling"},
    };
    for (const auto& link : links) {
      ASSERT_EQ(symlink(link.target.c_str(), (m_root + "/" + link.link).c_str()), 0) << link.link;
    }
  }

  const TempDir m_temp{"path_service_test"};
  const std::string& m_root = m_temp.path();
  // Built from m_root, so it must stay declared after it.
  const std::string m_launcher = m_root + "/lib/quorvalin/quorvalin";
};

TEST_F(ExecutableFromArgv0Test, FindsTheFileAsAShellDoesAndFollowsTheLinksAtItsEnd) {
  const std::string r = m_root;
  struct Case {
    std::string argv0;
    std::string search_path;
    // Empty when the search has to fail.
    std::optional<std::string> found;
  };
  // Each link's target is joined to the folder of the link, and ".." stays in the text. So chain/a
  // leads to chain/b, then to chain/../bin/quorvalin, and ends as
  // chain/../bin/../lib/quorvalin/quorvalin. An argv0 with a slash is used directly and works with
  // an empty PATH. Files without the execute bit, folders and dangling links are not accepted.
  const Case cases[] = {
      {"quorvalin", "/nonexistent:" + r + "/plain:" + r + "/bin",
       r + "/bin/../lib/quorvalin/quorvalin"},
      {r + "/bin/quorvalin", "", r + "/bin/../lib/quorvalin/quorvalin"},
      // A linked folder: its ".." is the parent of the folder it links to, as the system sees it.
      {"quorvalin", r + "/linked-bin", r + "/linked-bin/../lib/quorvalin/quorvalin"},
      {r + "/chain/a", "", r + "/chain/../bin/../lib/quorvalin/quorvalin"},
      {r + "/absolute", "", m_launcher},
      {m_launcher, "", m_launcher},
      // Never the current folder: relative and empty PATH entries are passed over.
      {"quorvalin", "bin::.", std::nullopt},
      {"quorvalin", "", std::nullopt},
      {"tool", r + "/plain", std::nullopt},
      {r + "/dangling", "", std::nullopt},
      {r + "/lib/quorvalin", "", std::nullopt},
      {"", r + "/bin", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0 + " with PATH " + c.search_path);
    FilePath result("untouched");
    // Stops here on a wrong outcome, as the checks below depend on it.
    ASSERT_EQ(executable_file_from_argv0(c.argv0, c.search_path, &result), c.found.has_value());
    // On failure the result must still hold the marker text.
    EXPECT_EQ(result.str(), c.found.value_or("untouched"));
    if (c.found) {
      // The folder found is the one that holds the launcher's real file.
      EXPECT_TRUE(same_file(result.directory_name().str(), m_root + "/lib/quorvalin"));
    }
  }
}

}  // namespace
