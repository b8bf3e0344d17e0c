#pragma once

#include <map>
#include <string>

namespace lvsim {

enum class LoginVerdict { Ok, UnknownUser, WrongPassword };

// The device's user accounts. Only each password's digest is kept.
class Accounts {
public:
    void Add(const std::string& user, const std::string& password);
    void Remove(const std::string& user) { m_digests.erase(user); }
    // Lines "user:password" (split at the first ':'); empty lines and lines starting with '#'
    // are skipped. False with `error` set on a line without ':' or with an empty user name.
    bool AddFromText(const std::string& text, std::string& error);
    bool AddFromFile(const std::string& path, std::string& error);

    LoginVerdict Check(const std::string& user, const std::string& digest) const;
    size_t Size() const { return m_digests.size(); }

private:
    std::map<std::string, std::string> m_digests;
};

}  // namespace lvsim
