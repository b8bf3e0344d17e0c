#pragma once

#include <string>

// Files for tests that run the library or its programs: a folder of this process's own,
// removed when the process ends.
namespace test_files {

std::string TempPath(const std::string& name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace test_files
