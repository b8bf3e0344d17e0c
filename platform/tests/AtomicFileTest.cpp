/*
 * Calls platform::WriteFileAtomically on real files in a temporary folder, first with writes that
 * must succeed and then with writes that must fail. Bytes and mode bits are read back from the
 * target, while the folder's listing shows whether a temporary file was left behind. Every table
 * row and the failure test get a TempDir of their own, so exactly one name is expected in each
 * listing.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "testsupport/TestFiles.h"

namespace {

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, which equals neither expected listing,
    // so the check fails.
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600. A failed stat
    // gives 0, a mode no row expects.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(AtomicFile, WritesOrReplacesTheWholeFileWithItsModeAndLeavesNothingElse) {
    const struct {
        const char* name;
        const char* before;  // null: no file yet
        std::string bytes;
        mode_t mode;
    } cases[] = {
        {"a new file", nullptr, "devices\n", 0600},
        {"over an old one", "old and longer text\n", "new\n", 0600},
        {"empty", "old\n", "", 0644},
        {"binary with NULs", nullptr, std::string("a\0b\0c", 5), 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_files::TempDir dir;
        const std::string path = dir.File("list.json");
        if (c.before != nullptr) {
            ASSERT_TRUE(platform::WriteFileAtomically(path, c.before));
        }
        std::string why;
        ASSERT_TRUE(platform::WriteFileAtomically(path, c.bytes, c.mode, &why)) << why;
        // The row with an old file replaces 20 bytes by 4, so a write that did not cut the old
        // text would show its tail here.
        EXPECT_EQ(test_files::ReadFile(path), c.bytes);
        EXPECT_EQ(ModeOf(path), c.mode);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"list.json"});
    }
}

TEST(AtomicFile, AFailedStepKeepsTheOldFileAndLeavesNoTemporary) {
    test_files::TempDir dir;
    // No such folder: the temporary file cannot be made.
    std::string why;
    EXPECT_FALSE(platform::WriteFileAtomically(dir.File("none/list.json"), "x", 0600, &why));
    EXPECT_NE(why.find("temporary"), std::string::npos) << why;
    // The target is a folder with a file in it: the rename fails and the folder stays as it was.
    const std::string target = dir.File("taken");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_TRUE(platform::WriteFileAtomically(target + "/inside", "kept"));
    // Emptied so that the next search sees only the second call's reason.
    why.clear();
    EXPECT_FALSE(platform::WriteFileAtomically(target, "new", 0600, &why));
    EXPECT_NE(why.find("replace"), std::string::npos) << why;
    EXPECT_EQ(test_files::ReadFile(target + "/inside"), "kept");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"taken"});
}

}  // namespace
