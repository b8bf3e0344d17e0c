/*
 * Gives tests scratch paths in one temporary folder and moves whole files to and from strings as
 * raw bytes; the first TempPath call creates the folder, and static destruction removes it with
 * its contents.
 */
#include "devclient/tests/TestFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace test_files {

namespace {

struct TempDir {
    std::string path;
    const pid_t owner = getpid();
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lv-test-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so pattern must be a writable buffer; on failure
        // path stays empty and the destructor removes nothing.
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        // A death test's child ends through exit() too: the folder stays for the parent.
        if (getpid() != owner) return;
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string TempPath(const std::string& name) {
    static TempDir dir;
    return dir.path + "/" + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_files
