// Replays the kept inputs of one fuzz target (its seeds and every input that once made it fail)
// through the target's own entry point, in the normal test build and its sanitizers: a fault
// that fuzzing found stays found. The target aborts on a broken invariant; the sanitizers stop
// on a bad access; the name of the input goes to stderr before it runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> files;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return files;
    while (const dirent* e = ::readdir(d)) {
        const std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (e->d_name[0] != '.' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    ::closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzReplay, EveryKeptInputRunsClean) {
    size_t replayed = 0;
    for (const char* dir : {LV_REPLAY_SEEDS, LV_REPLAY_REGRESSIONS}) {
        for (const std::string& path : FilesIn(dir)) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_TRUE(in.eof() || in.good()) << path;
            std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << path;
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u) << "no kept input in " << LV_REPLAY_SEEDS;
}

}  // namespace
