/*
 * Gives tests temporary folders that vanish with their owner object, and reads and writes whole
 * files in binary.
 */
#include "testsupport/TestFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace test_files {

TempDir::TempDir() : m_owner(getpid()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lv-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    m_path = pattern;
}

TempDir::~TempDir() {
    // A death test's child ends through exit() too: the folder stays for the parent.
    if (getpid() != m_owner) return;
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

// The folder is shared by the whole process, made at the first call and removed at exit. The same
// name gives the same path again.
std::string TempPath(const std::string& name) {
    static TempDir dir;
    return dir.Path() + "/" + name;
}

// A file that cannot be opened reads as an empty string.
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
