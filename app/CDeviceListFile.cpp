#include "app/CDeviceListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/AppSettings.h"
#include "app/BoundedFileRead.h"
#include "app/PasswordSealer.h"
#include "app/XmlNestingDepth.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"

namespace {

std::string ToAnsi(const QString& s) {
    std::string out;
    if (!platform::Utf16ToAnsi(s.toStdU16String(), out)) {
        // A character the code page cannot hold: keep the text rather than lose the field.
        out = s.toLocal8Bit().toStdString();
    }
    return out;
}

QString FromAnsi(const char* s) {
    std::u16string out;
    if (!platform::AnsiToUtf16(s, out)) return QString::fromLocal8Bit(s);
    return QString::fromStdU16String(out);
}

// The C library's text-to-integer reading (white space, sign, digits), clamped to 32 bits.
int32_t ToInt(const char* s) {
    errno = 0;
    const long v = std::strtol(s, nullptr, 10);
    // Text without digits gives 0 and 99999999999 gives 2147483647, so a damaged number never
    // stops the load.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// TinyXML writes codes below 32 as character references itself but DEL raw. Only texts can hold
// a raw DEL in the printed document (names are ours), so it is replaced there.
std::string EncodeDel(const std::string& printed) {
    std::string out;
    out.reserve(printed.size());
    for (char c : printed) {
        if (c == '\x7f') {
            out += "&#x7F;";
        } else {
            out += c;
        }
    }
    return out;
}

// Null stands for an absent element and for an empty one, so Load keeps the entry's default in
// both cases.
const char* FirstText(TiXmlElement* info, const char* name) {
    TiXmlElement* e = info->FirstChildElement(name);
    if (e == nullptr || e->FirstChild() == nullptr) return nullptr;
    return e->FirstChild()->Value();
}

// LinkEndChild hands the new node to its parent, so the document frees the whole tree and nothing
// is deleted here.
void AddTextElement(TiXmlElement& parent, const char* name, const std::string& text) {
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(text));
    parent.LinkEndChild(e);
}

// Line ends as the parser's own file reading leaves them: CR LF and lone CR become LF.
std::string NormalizeNewlines(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += '\n';
            // The CR has already produced the line end; without skipping its LF, each CR LF would
            // become two lines.
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

}  // namespace

void CDeviceListFile::Refuse(const std::string& why) {
    Tell(QStringLiteral("%1 %2: the device list starts empty and the file is left as it is")
             .arg(m_strPath, QString::fromLocal8Bit(why.c_str())));
}

void CDeviceListFile::Tell(const QString& problem) {
    // Only the latest message is kept here, while standard error gets each one.
    m_strProblem = problem;
    std::fprintf(stderr, "liveview: %s\n", problem.toLocal8Bit().constData());
}

CDeviceListFile::CDeviceListFile(QString path, PasswordSealer& sealer, QString defaultPassword)
    : m_strPath(std::move(path)),
      m_sealer(sealer),
      m_strDefaultPassword(std::move(defaultPassword)) {}

void CDeviceListFile::Load(TiXmlDocument& doc, DeviceMap& devices) {
    doc.Clear();
    m_strProblem.clear();
    const QString dir = QFileInfo(m_strPath).absolutePath();
    QString dirProblem;
    if (QFileInfo::exists(dir) && !AppSettings::EnsurePrivateDir(dir, &dirProblem)) {
        Tell(dirProblem +
             QStringLiteral(": the device list starts empty and the file is left as it is"));
        return;
    }
    const QByteArray path = QFile::encodeName(m_strPath);
    std::string text;
    std::string why;
    switch (ReadBoundedRegularFile(path.toStdString(), kMaxFileBytes, text, why)) {
        case BoundedRead::kRead:
            break;
        case BoundedRead::kMissing:
            return;  // no list saved yet
        case BoundedRead::kRefused:
            Refuse(why);
            return;
    }
    if (XmlNestingDepth(text, kMaxDepth) > kMaxDepth) {
        Refuse("nests elements deeper than " + std::to_string(kMaxDepth) + " levels");
        return;
    }
    // Parse answers a null end at the very end of the text too: only Error() tells failure.
    doc.Parse(NormalizeNewlines(text).c_str());
    if (doc.Error()) return;
    TiXmlElement* root = doc.FirstChildElement("DevIpInfo");
    if (root == nullptr) return;
    int unopened = 0;
    for (TiXmlElement* info = root->FirstChildElement("INFO"); info != nullptr;
         info = info->NextSiblingElement("INFO")) {
        if (info->FirstChild() == nullptr) continue;
        DeviceEntry entry;
        entry.psw = m_strDefaultPassword;
        if (const char* t = FirstText(info, "ip")) entry.ip = FromAnsi(t);
        if (const char* t = FirstText(info, "user")) entry.user = FromAnsi(t);
        if (const char* t = FirstText(info, "psw")) {
            QByteArray secret;
            const QString text = QString::fromLatin1(t);
            if (m_sealer.Unseal(text, secret)) {
                entry.psw = FromAnsi(secret.constData());
            } else if (PasswordSealer::LooksSealed(text)) {
                // Never the sealed text as the password: the user types it again.
                entry.psw.clear();
                entry.sealedPsw = text;
                ++unopened;
            } else {
                entry.psw = FromAnsi(t);  // a hand-written file's password in clear
            }
        }
        if (const char* t = FirstText(info, "port")) entry.port = ToInt(t);
        if (const char* t = FirstText(info, "logined")) entry.logined = ToInt(t);
        devices.emplace(entry.ip, entry);  // the first INFO with a given ip wins
    }
    if (unopened > 0) {
        Tell(QStringLiteral("%1 saved password(s) in %2 cannot be unsealed (%3): enter them again")
                 .arg(unopened)
                 .arg(m_strPath,
                      m_sealer.Problem().isEmpty()
                          ? QStringLiteral("the key is missing or not the one that sealed them")
                          : m_sealer.Problem()));
    }
}

bool CDeviceListFile::Save(TiXmlDocument& doc, const DeviceMap& devices) {
    doc.Clear();
    auto* root = new TiXmlElement("DevIpInfo");
    doc.LinkEndChild(root);
    m_strProblem.clear();
    int unsealed = 0;
    for (const auto& [key, entry] : devices) {
        auto* info = new TiXmlElement("INFO");
        root->LinkEndChild(info);
        AddTextElement(*info, "ip", ToAnsi(entry.ip));
        AddTextElement(*info, "port", std::to_string(static_cast<long>(entry.port)));
        AddTextElement(*info, "user", ToAnsi(entry.user));
        // Never the password in clear: without a key the element keeps what could not be
        // unsealed, else stays empty, and the user is told.
        QString sealed;
        if (entry.psw.isEmpty() && !entry.sealedPsw.isEmpty()) {
            sealed = entry.sealedPsw;
        } else {
            sealed = m_sealer.Seal(QByteArray::fromStdString(ToAnsi(entry.psw)));
            if (sealed.isEmpty()) {
                sealed = entry.sealedPsw;
                ++unsealed;
            }
        }
        AddTextElement(*info, "psw", sealed.toStdString());
        AddTextElement(*info, "logined", std::to_string(entry.logined));
    }

    if (unsealed > 0) {
        Tell(QStringLiteral("%1 password(s) not saved in %2: %3")
                 .arg(unsealed)
                 .arg(m_strPath, m_sealer.Problem().isEmpty()
                                     ? QStringLiteral("no key could be made")
                                     : m_sealer.Problem()));
    }
    const QString dir = QFileInfo(m_strPath).absolutePath();
    QString why;
    if (!AppSettings::EnsurePrivateDir(dir, &why)) {
        Tell(why);
        return false;
    }
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    doc.Accept(&printer);
    return platform::WriteFileAtomically(QFile::encodeName(m_strPath).toStdString(),
                                         EncodeDel(printer.Str()), 0600);
}
