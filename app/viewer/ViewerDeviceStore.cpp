/*
 * Keeps the viewer's device list as a JSON object with a "devices" array, and can add to a list
 * from the classic list file. Load and ImportClassicList put each entry through Valid and refuse a
 * name already taken, while Save writes the list as it is given. Passwords pass through the sealer
 * on the way out and back in. In Load a bad entry costs only itself, but a file that is refused or
 * malformed fails the whole call.
 */
#include "app/viewer/ViewerDeviceStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cerrno>

#include "app/AppSettings.h"
#include "app/BoundedFileRead.h"
#include "app/CDeviceListFile.h"
#include "app/PasswordSealer.h"
#include "platform/AtomicFile.h"

namespace {

// Lets a check refuse and give its reason in one return statement; with a null why the text is
// dropped.
bool Fail(QString* why, const QString& text) {
    if (why != nullptr) *why = text;
    return false;
}

// An IPv6 literal fails here on its colons, and a name with non-ASCII letters passes only in its
// ASCII form.
bool HostTextValid(const QString& host) {
    if (host.isEmpty() || host.size() > ViewerDeviceStore::kMaxHostChars) return false;
    // A dotted address or a DNS name: letters, digits, '-', '.'; nothing a resolver or a shell
    // could read as more.
    for (const QChar c : host) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                        c == QLatin1Char('.');
        if (!ok) return false;
    }
    // The loop takes '-' at any place, so a leading one is refused here: "cam-1" passes, "-cam"
    // does not.
    return !host.startsWith(QLatin1Char('-'));
}

}  // namespace

ViewerDeviceStore::ViewerDeviceStore(QString path, PasswordSealer& sealer)
    : m_strPath(std::move(path)), m_sealer(sealer) {}

// Stops at the first broken rule, so why names one problem at a time.
bool ViewerDeviceStore::Valid(const ViewerDevice& d, QString* why) {
    // Trimmed for this test only; the name is kept as typed, so "cam" and "cam " are two different
    // devices.
    if (d.name.trimmed().isEmpty()) return Fail(why, QStringLiteral("the name is empty"));
    if (d.name.size() > kMaxNameChars) {
        return Fail(why,
                    QStringLiteral("the name is longer than %1 characters").arg(kMaxNameChars));
    }
    for (const QChar c : d.name) {
        if (c.category() == QChar::Other_Control) {
            return Fail(why, QStringLiteral("the name holds a control character"));
        }
    }
    if (!HostTextValid(d.host)) {
        return Fail(why, QStringLiteral("the host is not an IPv4 address or a host name"));
    }
    if (d.port < 1 || d.port > 65535)
        return Fail(why, QStringLiteral("the port is not 1 to 65535"));
    // The limit is in UTF-8 bytes, not characters: ten two-byte letters count as 20. A NUL is
    // refused because a C string would end at it.
    const QByteArray user = d.user.toUtf8();
    if (user.isEmpty() || user.size() > kMaxUserBytes || user.contains('\0')) {
        return Fail(why,
                    QStringLiteral("the user is empty or longer than %1 bytes").arg(kMaxUserBytes));
    }
    // An empty password passes; hasPassword, not the length, tells whether the device has one of
    // its own.
    if (d.password.size() > kMaxPasswordBytes || d.password.contains('\0')) {
        return Fail(why,
                    QStringLiteral("the password is longer than %1 bytes").arg(kMaxPasswordBytes));
    }
    if (d.channels < 0 || d.channels > kMaxChannels) {
        return Fail(why, QStringLiteral("the channel count is out of range"));
    }
    return true;
}

bool ViewerDeviceStore::Load(ViewerDeviceList& devices, QString* why) {
    // Emptied before anything can fail, so a failed load also leaves no devices. Only the return
    // value tells it from a missing file, which gives true and an empty list.
    devices.clear();
    m_nSkipped = 0;
    // Opened without blocking and checked: a FIFO or a device here never holds up the window.
    std::string bytes;
    std::string refusal;
    switch (ReadBoundedRegularFile(QFile::encodeName(m_strPath).toStdString(),
                                   static_cast<size_t>(kMaxFileBytes), bytes, refusal)) {
        case BoundedRead::kMissing:
            return true;
        case BoundedRead::kRefused:
            return Fail(why, QString::fromStdString(refusal));
        case BoundedRead::kRead:
            break;
    }
    const QByteArray text = QByteArray::fromStdString(bytes);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return Fail(why, QStringLiteral("is not a JSON object"));
    }
    const QJsonValue list = doc.object().value(QStringLiteral("devices"));
    if (!list.isArray()) return Fail(why, QStringLiteral("has no \"devices\" array"));
    QSet<QString> names;
    for (const QJsonValue& v : list.toArray()) {
        // Entries past the limit are still counted as skipped, and the earlier ones in the file
        // are kept.
        if (static_cast<int>(devices.size()) >= kMaxDevices) {
            ++m_nSkipped;
            continue;
        }
        const QJsonObject o = v.toObject();
        ViewerDevice d;
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue host = o.value(QStringLiteral("host"));
        const QJsonValue port = o.value(QStringLiteral("port"));
        const QJsonValue user = o.value(QStringLiteral("user"));
        const QJsonValue password = o.value(QStringLiteral("password"));
        const QJsonValue stream = o.value(QStringLiteral("stream"));
        const QJsonValue channels = o.value(QStringLiteral("channels"));
        const QJsonValue continuous = o.value(QStringLiteral("continuousRecording"));
        // Name, host and port must be present. The others may be absent and then keep
        // ViewerDevice's defaults, such as the user "admin". A JSON null is not the same as
        // absent: it refuses the entry.
        bool ok = v.isObject() && name.isString() && host.isString() && port.isDouble() &&
                  (user.isString() || user.isUndefined()) &&
                  (password.isString() || password.isUndefined()) &&
                  (stream.isString() || stream.isUndefined()) &&
                  (channels.isDouble() || channels.isUndefined()) &&
                  (continuous.isBool() || continuous.isUndefined());
        if (ok) {
            d.name = name.toString();
            d.host = host.toString();
            const double p = port.toDouble();
            // JSON numbers arrive as doubles. The range is tested first so that the cast to int is
            // defined; the round trip then refuses fractions, as 80.5 becomes 80 and no longer
            // matches.
            ok = p >= 1 && p <= 65535 && p == static_cast<double>(static_cast<int>(p));
            d.port = ok ? static_cast<int32_t>(p) : 0;
            if (user.isString()) d.user = user.toString();
            d.continuousRecording = continuous.toBool(false);
            if (stream.isString()) ok = ok && StreamPreferenceFromName(stream.toString(), d.stream);
            if (channels.isDouble()) {
                const double c = channels.toDouble();
                ok = ok && c >= 0 && c <= kMaxChannels;
                d.channels = ok ? static_cast<int32_t>(c) : 0;
            }
            if (ok && password.isString() && !password.toString().isEmpty()) {
                // Only our own sealing is taken: a password never sits in this file in clear.
                ok = password.toString().size() <= 2 * kMaxPasswordBytes &&
                     m_sealer.Unseal(password.toString(), d.password);
                d.hasPassword = ok;
            }
        }
        // The name is the key, so of two entries with the same name the first in the file wins.
        if (!ok || !Valid(d) || names.contains(d.name)) {
            ++m_nSkipped;
            continue;
        }
        names.insert(d.name);
        devices.push_back(std::move(d));
    }
    return true;
}

bool ViewerDeviceStore::Save(const ViewerDeviceList& devices, QString* why) {
    QJsonArray list;
    for (const ViewerDevice& d : devices) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), d.name);
        o.insert(QStringLiteral("host"), d.host);
        o.insert(QStringLiteral("port"), d.port);
        o.insert(QStringLiteral("user"), d.user);
        // Without a password of its own the device gets no "password" member. Load reads that
        // absence as hasPassword false, so the default password setting still applies after a
        // round trip.
        if (d.hasPassword) {
            const QString sealed = m_sealer.Seal(d.password);
            // Without a key nothing is kept, never the password in clear.
            if (!sealed.isEmpty()) o.insert(QStringLiteral("password"), sealed);
        }
        o.insert(QStringLiteral("stream"), QString::fromLatin1(StreamPreferenceName(d.stream)));
        o.insert(QStringLiteral("channels"), d.channels);
        o.insert(QStringLiteral("continuousRecording"), d.continuousRecording);
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("devices"), list);
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);

    const QString dir = QFileInfo(m_strPath).absolutePath();
    if (!AppSettings::EnsurePrivateDir(dir)) return Fail(why, QStringLiteral("no folder"));
    std::string problem;
    // Mode 0600 leaves the file to its owner alone, as it lists hosts and users beside the sealed
    // passwords.
    if (!platform::WriteFileAtomically(QFile::encodeName(m_strPath).toStdString(),
                                       text.toStdString(), 0600, &problem)) {
        return Fail(why, QString::fromStdString(problem));
    }
    return true;
}

// Adds to the devices already in the list and returns how many were added. Nothing is written
// here: the caller has to Save the result.
int ViewerDeviceStore::ImportClassicList(const QString& classicPath, PasswordSealer& sealer,
                                         const QString& defaultPassword,
                                         ViewerDeviceList& devices) {
    CDeviceListFile file(classicPath, sealer, defaultPassword);
    TiXmlDocument doc;
    DeviceMap classic;
    file.Load(doc, classic);
    QSet<QString> names;
    // Starting from the names already present makes a second import harmless: host "cam" on port
    // 34567 becomes "cam:34567" again and is skipped. A device renamed in between no longer
    // matches and is added once more.
    for (const ViewerDevice& d : devices) names.insert(d.name);
    int added = 0;
    for (const auto& [key, entry] : classic) {
        if (static_cast<int>(devices.size()) >= kMaxDevices) break;
        ViewerDevice d;
        d.host = entry.ip.trimmed();
        d.port = entry.port;
        d.name = QStringLiteral("%1:%2").arg(d.host).arg(d.port);
        d.user = entry.user;
        d.password = entry.psw.toUtf8();
        // Set even when the classic password is empty, so the viewer's default password setting
        // does not apply to imported devices.
        d.hasPassword = true;
        if (names.contains(d.name) || !Valid(d)) continue;
        names.insert(d.name);
        devices.push_back(std::move(d));
        ++added;
    }
    return added;
}
