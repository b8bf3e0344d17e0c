#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/CDeviceListFile.h"
#include "app/PasswordSealer.h"

namespace {

class DeviceListFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.path() + QStringLiteral("/conf/DeviceInfo.conf");
    }
    QString KeyDir() const { return m_dir.path() + QStringLiteral("/data/liveview"); }
    void WriteFile(const char* text) {
        QDir().mkpath(m_dir.path() + QStringLiteral("/conf"));
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray ReadFile() const {
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    DeviceMap Load() {
        PasswordSealer sealer(KeyDir());
        CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
        TiXmlDocument doc;
        DeviceMap devices;
        file.Load(doc, devices);
        return devices;
    }

    QTemporaryDir m_dir;
    QString m_path;
};

DeviceEntry Entry(const char* ip, int port, const char* user, const char* psw, int logined) {
    DeviceEntry e;
    e.ip = QString::fromUtf8(ip);
    e.port = port;
    e.user = QString::fromUtf8(user);
    e.psw = QString::fromUtf8(psw);
    e.logined = logined;
    return e;
}

TEST_F(DeviceListFileTest, SavesInKeyOrderWithTheLibraryLayoutAndSealedPasswords) {
    PasswordSealer sealer(KeyDir());
    CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
    DeviceMap devices;
    for (const DeviceEntry& e : {Entry("10.0.0.2", 34567, "admin", "secret1", 1),
                                 Entry("10.0.0.10", 8000, "op<&>\"'", "pw", 0)}) {
        devices.emplace(e.ip, e);
    }
    TiXmlDocument doc;
    ASSERT_TRUE(file.Save(doc, devices));

    const QByteArray text = ReadFile();
    // Plain code-unit order puts 10.0.0.10 first; entities for the special characters.
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GE(lines.size(), 15);
    EXPECT_EQ(lines[0], "<DevIpInfo>");
    EXPECT_EQ(lines[1], "    <INFO>");
    EXPECT_EQ(lines[2], "        <ip>10.0.0.10</ip>");
    EXPECT_EQ(lines[3], "        <port>8000</port>");
    EXPECT_EQ(lines[4], "        <user>op&lt;&amp;&gt;&quot;&apos;</user>");
    EXPECT_TRUE(lines[5].startsWith("        <psw>")) << lines[5].toStdString();
    EXPECT_EQ(lines[6], "        <logined>0</logined>");
    EXPECT_EQ(lines[7], "    </INFO>");
    EXPECT_EQ(lines[9], "        <ip>10.0.0.2</ip>");
    EXPECT_EQ(lines[13], "        <logined>1</logined>");
    EXPECT_EQ(lines[15], "</DevIpInfo>");
    EXPECT_TRUE(text.endsWith("</DevIpInfo>\n"));
    EXPECT_FALSE(text.contains("secret1"));
    EXPECT_FALSE(text.contains("<?xml"));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(KeyDir() + QStringLiteral("/key")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(KeyDir()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const DeviceMap back = Load();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at(QStringLiteral("10.0.0.2")).psw, QStringLiteral("secret1"));
    EXPECT_EQ(back.at(QStringLiteral("10.0.0.10")).user, QStringLiteral("op<&>\"'"));
    EXPECT_EQ(back.at(QStringLiteral("10.0.0.10")).port, 8000);
    EXPECT_EQ(back.at(QStringLiteral("10.0.0.2")).logined, 1);
}

TEST_F(DeviceListFileTest, ControlCharactersBecomeHexReferencesAndReadBack) {
    PasswordSealer sealer(KeyDir());
    CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
    DeviceMap devices;
    const DeviceEntry e = Entry("cam", 1, "a\x01z\x7f", "p", 0);
    devices.emplace(e.ip, e);
    TiXmlDocument doc;
    ASSERT_TRUE(file.Save(doc, devices));
    EXPECT_TRUE(ReadFile().contains("<user>a&#x01;z&#x7F;</user>")) << ReadFile().toStdString();
    EXPECT_EQ(Load().at(QStringLiteral("cam")).user, e.user) << ReadFile().toStdString();
}

TEST_F(DeviceListFileTest, TextThatLooksLikeACharacterReferenceReadsBackAsTyped) {
    PasswordSealer sealer(KeyDir());
    CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
    DeviceMap devices;
    for (const DeviceEntry& e :
         {Entry("a&#x41;", 1, "u&#x42;", "p", 0), Entry("b&#x", 2, "&#x;&", "p", 0)}) {
        devices.emplace(e.ip, e);
    }
    TiXmlDocument doc;
    ASSERT_TRUE(file.Save(doc, devices));
    const DeviceMap back = Load();
    ASSERT_EQ(back.size(), 2u) << ReadFile().toStdString();
    EXPECT_EQ(back.at(QStringLiteral("a&#x41;")).user, QStringLiteral("u&#x42;"))
        << ReadFile().toStdString();
    EXPECT_EQ(back.at(QStringLiteral("b&#x")).user, QStringLiteral("&#x;&"))
        << ReadFile().toStdString();
}

TEST_F(DeviceListFileTest, ReadsHandWrittenFilesLikeTheOriginal) {
    WriteFile(
        "<DevIpInfo>\n"
        "  <INFO><ip>b</ip><port>8000x</port><psw>plain</psw></INFO>\n"
        "  <INFO><ip>a</ip><port>abc</port><user>first</user><logined>1</logined></INFO>\n"
        "  <INFO><ip>a</ip><user>second</user></INFO>\n"
        "  <INFO></INFO>\n"
        "  <INFO><ip>only</ip></INFO>\n"
        "  <OTHER><ip>x</ip></OTHER>\n"
        "</DevIpInfo>\n");
    const DeviceMap devices = Load();
    ASSERT_EQ(devices.size(), 3u);
    auto it = devices.begin();
    EXPECT_EQ(it->first, QStringLiteral("a"));
    EXPECT_EQ(it->second.user, QStringLiteral("first"));  // the first INFO with an ip wins
    EXPECT_EQ(it->second.port, 0);
    EXPECT_EQ(it->second.logined, 1);
    ++it;
    EXPECT_EQ(it->first, QStringLiteral("b"));
    EXPECT_EQ(it->second.port, 8000);
    EXPECT_EQ(it->second.psw, QStringLiteral("plain"));  // does not unseal: the password itself
    EXPECT_EQ(it->second.user, QStringLiteral("admin"));
    ++it;
    EXPECT_EQ(it->first, QStringLiteral("only"));
    EXPECT_EQ(it->second.port, 34567);
    EXPECT_EQ(it->second.psw, QStringLiteral("defpw"));
    EXPECT_EQ(it->second.logined, 0);
}

TEST_F(DeviceListFileTest, MissingOrBrokenFilesGiveAnEmptyList) {
    EXPECT_TRUE(Load().empty());
    WriteFile("<DevIpInfo><INFO><ip>a</ip></INFO>");
    EXPECT_TRUE(Load().empty());
    WriteFile("<Other><INFO><ip>a</ip></INFO></Other>");
    EXPECT_TRUE(Load().empty());
}

TEST_F(DeviceListFileTest, SealedTextDoesNotUnsealUnderAnotherKey) {
    PasswordSealer a(KeyDir());
    const QString sealed = a.Seal("hunter2");
    ASSERT_FALSE(sealed.isEmpty());
    QByteArray out;
    ASSERT_TRUE(a.Unseal(sealed, out));
    EXPECT_EQ(out, "hunter2");
    EXPECT_NE(a.Seal("hunter2"), sealed);  // a fresh nonce every time

    PasswordSealer other(m_dir.path() + QStringLiteral("/other"));
    other.Seal("x");  // gives it a key of its own
    EXPECT_FALSE(other.Unseal(sealed, out));
    QString damaged = sealed;
    damaged[4] = damaged[4] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    EXPECT_FALSE(a.Unseal(damaged, out));
    EXPECT_FALSE(a.Unseal(QStringLiteral("kelpo"), out));
}

TEST_F(DeviceListFileTest, AFailedWriteLeavesNoTemporaryFileBehind) {
    // The file's place is taken by a folder: the rename fails and the list reports it.
    ASSERT_TRUE(QDir().mkpath(m_path + QStringLiteral("/inside")));
    PasswordSealer sealer(KeyDir());
    CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
    DeviceMap devices;
    devices.emplace(QStringLiteral("x"), Entry("x", 1, "u", "p", 1));
    TiXmlDocument doc;
    EXPECT_FALSE(file.Save(doc, devices));
    const QStringList left =
        QDir(m_dir.path() + QStringLiteral("/conf")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
