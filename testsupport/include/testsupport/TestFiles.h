#pragma once

#include <sys/types.h>

#include <string>

// Files for tests that run the library or its programs: a folder of this process's own,
// removed when the process ends.
namespace test_files {

// A new folder under the temporary directory (0700), removed with everything in it when the
// object goes. Throws std::runtime_error when it cannot be made.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    pid_t m_owner;
};

// A path in a folder of this process's own, removed when the process ends.
std::string TempPath(const std::string& name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace test_files
