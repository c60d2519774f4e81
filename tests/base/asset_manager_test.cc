// Tests of AssetManager, each scenario in a fresh process since the registry is made once.
#include "base/asset_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "base/archive_writer.h"
#include "base/base_paths.h"
#include "base/path_service.h"
#include "base/string_table.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// An asset whose type identifier and type disagree.
class MislabeledAsset : public Asset {
 public:
  // The identifier becomes part of the registry key, while type() is what a lookup checks after
  // finding the asset. An asset made with "file" and kAssetTypeImage is thus found by a file
  // lookup and then refused.
  MislabeledAsset(const std::string& identifier, AssetType type)
      : Asset("mislabeled"), m_identifier(identifier), m_type(type) {}
  AssetType type() const override { return m_type; }
  std::string type_identifier() const override { return m_identifier; }

 private:
  std::string m_identifier;
  AssetType m_type;
};

class AssetManagerTest : public testing::Test {
 protected:
  // In this style the child process runs the test program anew up to the death test, rather than
  // forking from the current state. Statements before run_in_fresh_process therefore run in the
  // child too and must not touch AssetManager, or the registry would exist before the scenario
  // starts.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  void install_archive(const std::string& bytes) const {
    write_bytes(m_dir + "/quorvalin.qvok", bytes);
  }

  // Runs `scenario` in a process of its own whose executable directory is the test folder; a
  // failed expectation inside makes that process exit with 1.
  void run_in_fresh_process(const std::function<void()>& scenario) const {
    // The directory is overridden first because the scenario's first registry call opens the
    // archive there. The folder is removed by hand since std::exit does not unwind the stack, so
    // m_temp's destructor would not run in the child. Failures inside the scenario reach the
    // parent only through the exit status.
    EXPECT_EXIT(
        {
          PathService::override(kPathExecutableDir, FilePath(m_dir));
          scenario();
          std::filesystem::remove_all(m_dir);
          std::exit(report_failures());
        },
        testing::ExitedWithCode(0), "");
  }

  // Must stay ahead of m_dir, which is bound to its path during construction.
  const TempDir m_temp{"asset_manager_test"};
  const std::string& m_dir = m_temp.path();
};

TEST_F(AssetManagerTest, RegistersEveryEntryUnderItsLowerCasedName) {
  const std::string document = compressible(400);
  // "Readme.TXT" and "readme.txt" fold to one key, so the second is dropped. The document is long
  // and repetitive enough to be stored compressed.
  install_archive(write_archive({{"Readme.TXT", "first"},
                                 {"readme.txt", "second"},
                                 {"l10n/Doc.json", document},
                                 {"", "nameless"},
                                 {"empty", ""}},
                                ArchiveCompression::kWhenSmaller));
  run_in_fresh_process([&] {
    // This first call creates the registry. Dropping the repeated name must not be logged as an
    // error.
    const std::string log = stderr_of([] { EXPECT_NE(AssetManager::instance(), nullptr); });
    EXPECT_THAT(log, Not(HasSubstr(":ERROR:")));

    for (const char* name : {"readme.txt", "README.TXT", "ReadMe.txt"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(AssetManager::file_exists(name));
      const FileAsset* asset = AssetManager::find_file(name);
      // Only the key is folded; the asset keeps the spelling it had in the archive, whichever
      // spelling was asked for.
      EXPECT_EQ(asset->name(), "Readme.TXT");
      EXPECT_EQ(asset->string(), "first");
    }
    EXPECT_EQ(AssetManager::find_file("")->string(), "nameless");
    EXPECT_EQ(AssetManager::find_file("EMPTY")->string(), "");

    const FileAsset* doc = AssetManager::search_file("L10N/doc.json");
    ASSERT_NE(doc, nullptr);
    // The lookup unpacked the document in place, so the flag is now off although the stored size
    // still differs from the size. After a lookup, comparing the two sizes no longer tells whether
    // the content is packed.
    EXPECT_FALSE(doc->is_compressed());
    EXPECT_EQ(doc->string(), document);
    EXPECT_LT(doc->stored_size(), doc->size());
    // A later lookup returns the same object, so pointers handed out earlier stay usable.
    EXPECT_EQ(AssetManager::find_file("l10n/doc.json"), doc);

    // The search functions answer null for an absent name, where the find functions throw.
    EXPECT_EQ(AssetManager::search_file("absent"), nullptr);
    // The kind is part of the key, so a file's name means nothing to the image lookups.
    EXPECT_FALSE(AssetManager::image_exists("readme.txt"));
    EXPECT_EQ(AssetManager::search_image("readme.txt"), nullptr);
  });
}

TEST_F(AssetManagerTest, AbsentNamesAreLoggedAndThrown) {
  install_archive(write_archive({{"l10n/en.json", "{}"}}, ArchiveCompression::kStore));
  run_in_fresh_process([] {
    struct Case {
      std::function<void()> call;
      std::string text;
    };
    // The texts show the key as it was looked up: the kind, the folded name and the scale, if one
    // was given. "L10N/DE.json" at 2.0f becomes "file:l10n/de.json@2". The image lookup for
    // "l10n/en.json" fails although a file of that name is registered.
    const Case cases[] = {
        {[] { AssetManager::find_file("l10n/de.json"); },
         "Unable to find asset \"file:l10n/de.json\"."},
        {[] { AssetManager::find_file("L10N/DE.json", 2.0f); },
         "Unable to find asset \"file:l10n/de.json@2\"."},
        {[] { AssetManager::find_image("l10n/en.json"); },
         "Unable to find asset \"image:l10n/en.json\"."},
        {[] { AssetManager::find_image(""); }, "Unable to find asset \"image:\"."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      std::string text;
      // The two helpers nest: the inner one yields the exception's text and the outer one what was
      // logged meanwhile, so both can be compared for a single call.
      const std::string log = stderr_of([&] { text = thrown_text(c.call); });
      EXPECT_EQ(text, c.text);
      EXPECT_THAT(log, HasSubstr(":ERROR:"));
      EXPECT_THAT(log, HasSubstr("] " + c.text + "\n"));
    }
  });
}

TEST_F(AssetManagerTest, MissingArchiveThrowsOnceThenGivesEmptyRegistry) {
  run_in_fresh_process([&] {
    std::string text;
    const std::string log =
        stderr_of([&] { text = thrown_text([] { AssetManager::instance(); }); });
    // No language document could be registered, so the reason stands in for the text.
    const std::string reason = m_dir + "/quorvalin.qvok: No such file or directory";
    // The thrown text and the logged one are the same reason, naming the full path and the
    // system's own error.
    EXPECT_EQ(text, reason);
    EXPECT_THAT(log, HasSubstr("Could not find archive at " + m_dir + "/quorvalin.qvok\n"));
    EXPECT_THAT(log, HasSubstr(":ERROR:"));
    EXPECT_THAT(log, HasSubstr("] " + reason + "\n"));

    AssetManager* registry = nullptr;
    // The failure is reported by the first call alone. The registry was kept, so later calls
    // return it, without entries, instead of trying to load again.
    EXPECT_EQ(thrown_text([&] { registry = AssetManager::instance(); }), "<no throw>");
    EXPECT_NE(registry, nullptr);
    EXPECT_EQ(AssetManager::instance(), registry);
    // On an empty registry a query simply answers false.
    EXPECT_FALSE(AssetManager::file_exists("l10n/en.json"));
  });
}

// The failure report reads the language documents registered before the damage.
TEST_F(AssetManagerTest, DamagedArchiveThrowsLocalizedTextAndKeepsEarlierEntries) {
  std::string archive =
      write_archive({{"l10n/en.json", "{\"error.asset.load\": \"Assets are damaged.\"}"},
                     {"second", "2"},
                     {"third", "3"}},
                    ArchiveCompression::kStore);
  // The index size lives at byte 8 of the header. One byte less leaves four of the five bytes of
  // "third", so the first two entries register before the walk stops.
  put_le32(archive, 8, get_le32(archive, 8) - 1);  // the index ends inside the last name
  install_archive(archive);
  run_in_fresh_process([&] {
    std::string text;
    std::string reason;
    const std::string log = stderr_of([&] {
      // Caught by type here, since the test needs both the text for the user and the technical
      // reason, and thrown_text gives one string.
      try {
        AssetManager::instance();
      } catch (const AssetLoadError& error) {
        text = error.what();
        reason = error.reason();
      }
    });
    EXPECT_EQ(text, "Assets are damaged.");
    // The reason is the archive's path followed by the walk's description of the damage; the
    // localized text carries neither.
    EXPECT_EQ(reason, m_dir + "/quorvalin.qvok: entry 3 is cut short: its 5-byte name runs past " +
                          "the end of the index");
    EXPECT_THAT(log, HasSubstr(":ERROR:"));
    EXPECT_THAT(log, HasSubstr("] Assets are damaged.\n"));

    // As with a missing archive, the second call is quiet and serves what was registered before
    // the failure.
    EXPECT_EQ(thrown_text([] { AssetManager::instance(); }), "<no throw>");
    EXPECT_TRUE(AssetManager::file_exists("l10n/en.json"));
    EXPECT_TRUE(AssetManager::file_exists("second"));
    EXPECT_FALSE(AssetManager::file_exists("third"));
  });
}

// When the string table's own first lookup creates the registry, the table is still empty.
TEST_F(AssetManagerTest, LoadFailureDuringStringTableConstructionThrowsTheReason) {
  std::string archive = write_archive(
      {{"l10n/en.json", "{\"error.asset.load\": \"Assets are damaged.\"}"}, {"second", "2"}},
      ArchiveCompression::kStore);
  const uint32_t index_offset = get_le32(archive, 4);
  // The second head lies 36 + 12 bytes into the index, since "l10n/en.json" has 12 characters. Its
  // data offset is 4 bytes into that head and its stored size 12 bytes in.
  const uint32_t second_offset = get_le32(archive, index_offset + 36 + 12 + 4);
  put_le32(archive, index_offset + 36 + 12 + 12, 1000);  // "second" claims bytes past the end
  install_archive(archive);
  const std::string reason = m_dir + "/quorvalin.qvok: entry 2 (\"second\") claims 1000 bytes at " +
                             "byte " + std::to_string(second_offset) + ", past the end of the " +
                             std::to_string(archive.size()) + "-byte file";
  run_in_fresh_process([&] {
    std::string text;
    // StringTable's construction asks for the registry, whose load fails and wants a text from
    // that same table. The first entry does hold a text for this error and is registered by then,
    // yet it cannot be used, so the reason is thrown instead.
    const std::string log = stderr_of([&] { text = thrown_text([] { StringTable::instance(); }); });
    // The table under construction holds no texts yet.
    EXPECT_EQ(text, reason);
    EXPECT_THAT(log, HasSubstr("] Could not read 1000 bytes at offset "));
    // The language document came before the damage and remains available.
    EXPECT_TRUE(AssetManager::file_exists("l10n/en.json"));
    EXPECT_FALSE(AssetManager::file_exists("second"));
  });
}

// Rewrites the file at `path` with the same `bytes` until its modification time differs from
// the one it had, since a rewrite within one tick of the file system's clock keeps it.
void rewrite_with_new_time(const std::string& path, const std::string& bytes) {
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // 200 attempts with 5 ms between them allow about a second for the clock to move, after which
  // the test fails rather than hang.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Truncating keeps the same file on disk, so a handle opened earlier sees the change. Putting
    // a new file under the name would leave that handle on the old one.
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    write_bytes(path, bytes);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // Seconds and nanoseconds are both compared, as a rewrite within the same second may differ in
    // the nanoseconds alone.
    if (after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "the modification time of " << path << " never moved";
}

// The load reads only the index; each entry is read on its first lookup from the archive as it
// was opened, which the registry keeps open. A file changed since fails that lookup (and every
// later one) with a read error; one replaced by another file is still read as it was.
TEST_F(AssetManagerTest, EntriesAreReadOnFirstLookupFromTheArchiveAsItWasOpened) {
  const std::string document = compressible(200);
  const std::string archive = write_archive({{"Doc.txt", document}, {"raw.txt", "raw text"}},
                                            ArchiveCompression::kWhenSmaller);
  const std::string path = m_dir + "/quorvalin.qvok";
  // The error quotes the name as the caller spelled it, not the archive's "Doc.txt".
  const std::string unreadable = "Unable to read asset \"DOC.txt\": " + path + ": ";
  struct Case {
    const char* what;
    // Run after the registry has loaded and before the first lookup.
    std::function<void()> change;
    std::string error;  // "" when both lookups succeed
  };
  // The cases separate changing the opened file from replacing it. A cut to 12 bytes is noticed by
  // length; the rewrite leaves length and content equal, so only the modification time can give it
  // away.
  const Case cases[] = {
      {"untouched", [] {}, ""},
      {"cut short", [&] { ASSERT_EQ(truncate(path.c_str(), 12), 0); },
       unreadable + "the file changed after it was opened: it holds 12 bytes, no longer " +
           std::to_string(archive.size()) + "."},
      {"truncated and rewritten as it was", [&] { rewrite_with_new_time(path, archive); },
       unreadable + "the file was modified after it was opened."},
      {"replaced by another file",
       [&] {
         // The replacement is written aside and then renamed over the archive. The open handle
         // still refers to the old file, so a lookup that reopened the path would return "other"
         // and fail the test.
         write_bytes(path + ".new", write_archive({{"Doc.txt", "other"}, {"raw.txt", "other"}},
                                                  ArchiveCompression::kStore));
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Installed again per case, because the changes below damage or replace it.
    install_archive(archive);
    run_in_fresh_process([&] {
      // Loading comes first; a change made before it would test the load and not the lookup.
      stderr_of([] { AssetManager::instance(); });
      c.change();
      std::string log;
      // The second round shows that a failed read is not remembered as a loaded, empty asset: the
      // same error comes back.
      for (int lookup = 0; lookup < 2; ++lookup) {
        std::string text;
        log += stderr_of([&] {
          // The inner assignment just uses the content. `text` ends up holding what thrown_text
          // returns, which is "<no throw>" on success, so the content is checked separately below.
          text = thrown_text([&] { text = AssetManager::find_file("DOC.txt")->string(); });
        });
        EXPECT_EQ(text, c.error.empty() ? "<no throw>" : c.error);
      }
      if (c.error.empty()) {
        EXPECT_EQ(AssetManager::find_file("doc.txt")->string(), document);
        EXPECT_EQ(AssetManager::find_file("raw.txt")->string(), "raw text");
      } else {
        EXPECT_THAT(log, HasSubstr("] " + c.error + "\n"));
        // The archive's own read error is logged besides the text that is thrown.
        EXPECT_THAT(log, HasSubstr("] Could not read "));
      }
    });
  }
}

TEST_F(AssetManagerTest, FailedDecompressionThrowsAndIsRetried) {
  std::string archive =
      write_archive({{"Data.BIN", compressible(300)}}, ArchiveCompression::kWhenSmaller);
  // The first head starts at the index offset, and its stored size lies 12 bytes in.
  const uint32_t stored_size = get_le32(archive, get_le32(archive, 4) + 12);
  // The entry's bytes start at byte 12, so this flips bits in the middle of the compressed stream.
  // The sizes stay true, which lets the load and the read succeed and leaves the fault to
  // decompression.
  archive[12 + stored_size / 2] ^= 0x21;
  install_archive(archive);
  run_in_fresh_process([] {
    // Data.BIN is asked for again at the end: the attempt is repeated on each lookup, and the text
    // follows the spelling of that call.
    for (const char* name : {"Data.BIN", "data.bin", "Data.BIN"}) {
      SCOPED_TRACE(name);
      const std::string expected = std::string("Unable to decompress asset \"") + name + "\".";
      std::string text;
      const std::string log =
          stderr_of([&] { text = thrown_text([&] { AssetManager::find_file(name); }); });
      EXPECT_EQ(text, expected);
      EXPECT_THAT(log, HasSubstr(":ERROR:"));
      EXPECT_THAT(log, HasSubstr("] " + expected + "\n"));
      // The entry stays registered, so existing does not promise that the content can be unpacked.
      EXPECT_TRUE(AssetManager::file_exists(name));
    }
    // A search throws here too. Null is kept for names that are absent, not for content that
    // cannot be produced.
    EXPECT_EQ(thrown_text([] { AssetManager::search_file("data.bin"); }),
              "Unable to decompress asset \"data.bin\".");
  });
}

TEST_F(AssetManagerTest, AddKeepsTheFirstAssetOfAKey) {
  install_archive(write_archive({}, ArchiveCompression::kStore));
  run_in_fresh_process([] {
    FileAsset* first = raw_asset("Icon", "one");
    EXPECT_TRUE(AssetManager::add("Icon", first));
    // A refused asset stays with its caller, so a unique_ptr holds it and add gets the bare
    // pointer. "Icon", "icon" and "ICON" share one key, which is why this one is refused.
    std::unique_ptr<FileAsset> second(raw_asset("icon", "two"));
    EXPECT_FALSE(AssetManager::add("ICON", second.get()));
    EXPECT_EQ(AssetManager::find_file("icon"), first);
    EXPECT_EQ(second->string(), "two");
  });
}

TEST_F(AssetManagerTest, ScaledNamesCarryTheScaleAsPrintfGWritesIt) {
  install_archive(write_archive({}, ArchiveCompression::kStore));
  run_in_fresh_process([] {
    struct Case {
      float scale;
      const char* suffix;
    };
    // %g keeps six significant digits and drops trailing zeros, so 4/3 becomes 1.33333. It turns
    // to exponents from 10^6 upward and below 10^-4, hence 1e+06 and 1e-05.
    const Case cases[] = {{1.0f, "@1"},        {2.0f, "@2"},           {1.5f, "@1.5"},
                          {0.75f, "@0.75"},    {4.0f / 3, "@1.33333"}, {1000000.0f, "@1e+06"},
                          {0.00001f, "@1e-05"}};
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE("case " + std::to_string(i));
      // A separate name per case, so that no case can be satisfied by an asset of another.
      const std::string name = "Pic" + std::to_string(i);
      FileAsset* asset = raw_asset(name, "px");
      ASSERT_TRUE(AssetManager::add(name, cases[i].scale, asset));
      // The scale is plain text at the end of the key: asking for "Pic1@2" without a scale finds
      // what was added as "Pic1" at 2.0f.
      EXPECT_TRUE(AssetManager::file_exists(name + cases[i].suffix));
      EXPECT_TRUE(AssetManager::file_exists("PIC" + std::to_string(i), cases[i].scale));
      // A scaled asset does not answer to its bare name.
      EXPECT_FALSE(AssetManager::file_exists(name));
      EXPECT_EQ(AssetManager::find_file(name, cases[i].scale), asset);
      EXPECT_EQ(AssetManager::search_file(name, cases[i].scale), asset);
    }
    // Pic1 was added at 2.0f, and asking at 1.0f misses although "@1" might look like the default.
    EXPECT_FALSE(AssetManager::file_exists("Pic1", 1.0f));  // no fallback to another scale
    EXPECT_EQ(AssetManager::search_file("Pic1", 3.0f), nullptr);
  });
}

TEST_F(AssetManagerTest, ImagesAreFiledApartFromFiles) {
  install_archive(write_archive({{"logo", "file bytes"}}, ArchiveCompression::kStore));
  run_in_fresh_process([] {
    Image* logo = new Image;
    logo->pixels = qv_alloc_impl(256, 16);
    EXPECT_TRUE(AssetManager::add("Logo", logo));
    EXPECT_TRUE(AssetManager::image_exists("LOGO"));
    EXPECT_EQ(AssetManager::find_image("logo"), logo);
    EXPECT_EQ(AssetManager::search_image("logo"), logo);
    EXPECT_EQ(AssetManager::find_file("logo")->string(), "file bytes");

    // Lives on the stack, so the registry must not keep it. Each add that offers it uses a key
    // already taken and has to return false.
    Image other;
    EXPECT_FALSE(AssetManager::add("logo", &other));  // stays with the caller
    EXPECT_EQ(AssetManager::find_image("logo"), logo);

    Image* large = new Image;
    // The scale makes this a key of its own, "image:logo@2", beside the unscaled image.
    EXPECT_TRUE(AssetManager::add("logo", 2.0f, large));
    EXPECT_TRUE(AssetManager::image_exists("logo@2"));
    EXPECT_EQ(AssetManager::find_image("Logo", 2.0f), large);
    EXPECT_EQ(AssetManager::search_image("logo", 2.0f), large);
    EXPECT_FALSE(AssetManager::add("logo", 2.0f, &other));

    // The cast picks the image overload, which a bare nullptr could not do. The null is registered
    // like an image: it exists and find_image returns it without throwing, so a null from a lookup
    // does not by itself mean the name is absent.
    EXPECT_TRUE(AssetManager::add("blank", static_cast<Image*>(nullptr)));
    EXPECT_TRUE(AssetManager::image_exists("blank"));
    EXPECT_EQ(AssetManager::find_image("blank"), nullptr);
  });
}

TEST_F(AssetManagerTest, MislabeledAssetsGiveTypeErrorsWithoutLogging) {
  install_archive(write_archive({}, ArchiveCompression::kStore));
  run_in_fresh_process([] {
    // Filed under "file" while claiming to be an image, and the reverse on the next line. Folding
    // makes "A" and "B" below match.
    EXPECT_TRUE(AssetManager::add("a", new MislabeledAsset("file", kAssetTypeImage)));
    EXPECT_TRUE(AssetManager::add("b", new MislabeledAsset("image", kAssetTypeFile)));
    struct Case {
      std::function<void()> call;
      const char* text;
    };
    // Find and search behave alike here: a type mismatch is thrown by both, even though a search
    // answers null for absent names.
    const Case cases[] = {
        {[] { AssetManager::find_file("A"); }, "Incorrect asset type; expecting kAssetTypeFile"},
        {[] { AssetManager::search_file("a"); }, "Incorrect asset type; expecting kAssetTypeFile"},
        {[] { AssetManager::find_image("B"); }, "Incorrect asset type; expecting kAssetTypeImage"},
        {[] { AssetManager::search_image("b"); },
         "Incorrect asset type; expecting kAssetTypeImage"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      std::string text;
      // Unlike an absent name, a mismatch must leave the log empty.
      EXPECT_EQ(stderr_of([&] { text = thrown_text(c.call); }), "");
      EXPECT_EQ(text, c.text);
    }
  });
}

// Threads that call in while the archive loads wait for the load, so each finds the last entry.
TEST_F(AssetManagerTest, ConcurrentFirstCallsShareOneFullyLoadedRegistry) {
  std::vector<ArchiveEntry> entries;
  // Thousands of entries stretch the load so that the threads are likely to overlap it. "last" is
  // registered after them and can be found once the load is complete.
  for (int i = 0; i < 3000; ++i) entries.push_back({"entry" + std::to_string(i), "e"});
  entries.push_back({"last", "l"});
  install_archive(write_archive(entries, ArchiveCompression::kStore));
  run_in_fresh_process([] {
    std::vector<AssetManager*> seen(8, nullptr);
    // char and not bool, because vector<bool> packs its elements into shared words and writes from
    // different threads to neighbouring elements would race.
    std::vector<char> found_last(seen.size(), false);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      // `i` is captured by value, since the loop changes it while threads start. The vectors
      // already have their full size, so the threads write to separate elements that do not move.
      threads.emplace_back([&seen, &found_last, i] {
        // Asked before instance(), so that this query itself may be the call that starts the load
        // or has to wait for it.
        found_last[i] = AssetManager::file_exists("LAST");
        seen[i] = AssetManager::instance();
      });
    }
    // The results are read after the joins, which make the threads' writes visible here.
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], seen[0]) << "thread " << i;
      EXPECT_TRUE(found_last[i]) << "thread " << i;
    }
  });
}

}  // namespace
