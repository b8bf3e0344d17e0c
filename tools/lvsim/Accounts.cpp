/*
 * Keeps a table from user name to password digest and judges logins against it. A file is read
 * whole and passed on as text, and each account line of that text becomes one entry. A login is
 * decided by comparing digests, so the caller must bring one computed as DeviceDigest does.
 */
#include "tools/lvsim/Accounts.h"

#include <openssl/crypto.h>

#include <fstream>
#include <sstream>

#include "tools/lvsim/DeviceDigest.h"

namespace lvsim {

void Accounts::Add(const std::string& user, const std::string& password) {
    m_digests[user] = DeviceDigest(password);
}

bool Accounts::AddFromText(const std::string& text, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            // The line itself is not shown: it may hold a password.
            error = "account line " + std::to_string(number) + " is not user:password";
            // Accounts from the lines before this one stay in the table.
            return false;
        }
        // "bob:a:b" gives user bob the password "a:b"; a repeated user keeps the later password.
        Add(line.substr(0, colon), line.substr(colon + 1));
    }
    return true;
}

bool Accounts::AddFromFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the accounts file " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!AddFromText(text.str(), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

LoginVerdict Accounts::Check(const std::string& user, const std::string& digest) const {
    const auto it = m_digests.find(user);
    if (it == m_digests.end()) return LoginVerdict::UnknownUser;
    // Sizes are compared first because CRYPTO_memcmp reads digest.size() bytes from both buffers.
    if (digest.size() != it->second.size() ||
        CRYPTO_memcmp(digest.data(), it->second.data(), digest.size()) != 0) {
        return LoginVerdict::WrongPassword;
    }
    return LoginVerdict::Ok;
}

}  // namespace lvsim
