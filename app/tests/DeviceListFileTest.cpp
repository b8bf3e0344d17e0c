/*
 * Checks the saved device list end to end on real files: its layout, its limits, its file modes
 * and what happens to passwords when the key is gone or refused. The fixture gives each test a
 * temporary folder with separate places for the list and the key. Tests write a file by hand or
 * through Save, then read it back with a new sealer and list object, so that what they see comes
 * from disk and not from memory. Refusals are checked through the empty list together with a
 * fragment of the Problem() text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "app/CDeviceListFile.h"
#include "app/PasswordSealer.h"

namespace {

// GoogleTest builds a new fixture for each test, so the temporary folder, the list and the key are
// not shared between tests, and the folder is removed when the fixture is destroyed.
class DeviceListFileTest : public ::testing::Test {
protected:
    // Composes the path without creating the conf folder: tests that start with Save thereby also
    // check that saving makes it.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.path() + QStringLiteral("/conf/DeviceInfo.conf");
    }
    // Apart from the list's folder and not created here, so the modes checked later are those the
    // sealer gave the folder and the key.
    QString KeyDir() const { return m_dir.path() + QStringLiteral("/data/liveview"); }
    // Replaces earlier content, since opening with WriteOnly truncates. The text ends at its first
    // NUL. A failed ASSERT in here returns from this helper alone; the calling test goes on.
    void WriteFile(const char* text) {
        QDir().mkpath(m_dir.path() + QStringLiteral("/conf"));
        QFile f(m_path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // An unreadable file gives an empty array, just like an empty one, so a check that some text
    // is absent needs a companion check that other text is present.
    QByteArray ReadFile() const {
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Builds the sealer, the list object and the document anew, so nothing remembered by an
    // earlier Save can hide a fault in the file or the key. The Problem() text is lost with them;
    // tests that need it build their own.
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

// The tests store an entry under its own ip as the map key.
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
    // Just the start of the line is compared, because sealing uses a fresh nonce and the text
    // differs on each save.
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

    // This load uses a second sealer, so getting secret1 back shows that the key was stored and
    // read again from its file.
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
    // The z also ends the first escape: a hex escape takes in as many hex digits as follow, so a
    // digit or a letter from a to f in its place would change the character.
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
    // TinyXML's own encoder lets a text such as &#x41; through unescaped, and it would then read
    // back as the letter A. One entry has complete references, the other unfinished ones, in the
    // key as well as in the user name.
    for (const DeviceEntry& e :
         {Entry("a&#x41;", 1, "u&#x42;", "p", 0), Entry("b&#x", 2, "&#x;&", "p", 0)}) {
        devices.emplace(e.ip, e);
    }
    TiXmlDocument doc;
    ASSERT_TRUE(file.Save(doc, devices));
    const DeviceMap back = Load();
    ASSERT_EQ(back.size(), 2u) << ReadFile().toStdString();
    // Looking the entry up by its original ip also checks the key: had it been read as "aA", at()
    // would throw and fail the test.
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
    // Seven elements leave three devices: the second "a" is a duplicate, the empty INFO has no ip
    // and OTHER is not an INFO.
    ASSERT_EQ(devices.size(), 3u);
    // The map runs in key order, so "a" comes first although "b" stands first in the file.
    auto it = devices.begin();
    EXPECT_EQ(it->first, QStringLiteral("a"));
    EXPECT_EQ(it->second.user, QStringLiteral("first"));  // the first INFO with an ip wins
    // A port that is present but not a number reads as 0; the default 34567, seen below for
    // "only", is for a missing element.
    EXPECT_EQ(it->second.port, 0);
    EXPECT_EQ(it->second.logined, 1);
    ++it;
    EXPECT_EQ(it->first, QStringLiteral("b"));
    // The leading digits of "8000x" count and the rest is dropped.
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
    // At this point neither the file nor its folder exists.
    EXPECT_TRUE(Load().empty());
    // The entry itself is complete, but the root is not closed: a file that fails to parse gives
    // no devices at all, not the part before the error.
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
    // Without a key of its own this sealer would fail for want of one, and the next check would
    // not show that a wrong key is refused.
    other.Seal("x");  // gives it a key of its own
    EXPECT_FALSE(other.Unseal(sealed, out));
    QString damaged = sealed;
    // Swapping A and B guarantees a change and keeps the text valid Base64 of the same length.
    // Characters 4 to 7 hold bytes 3 to 5, which lie in the nonce, so it is the authentication
    // that has to fail, not the decoding.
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
    // Files leaves out the folder that stands at the list's path, and Hidden brings in names that
    // start with a dot, so a leftover temporary file shows up under either kind of name.
    const QStringList left =
        QDir(m_dir.path() + QStringLiteral("/conf")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

}  // namespace

// Files that are no device list, or too big or too deep to parse safely: each gives an empty
// list and a reason, returns promptly (a FIFO without a writer included) and is left untouched.
TEST_F(DeviceListFileTest, RefusesFilesThatAreNoListOrOverTheLimits) {
    const std::string entry = "<INFO><ip>10.0.0.1</ip><port>1</port></INFO>\n";
    // Repeats the entry until the text before the closing tag has at least the given number of
    // bytes, so the result is past that size by less than one entry plus the closing tag.
    auto entries = [&](size_t bytes) {
        std::string s = "<DevIpInfo>\n";
        while (s.size() < bytes) s += entry;
        return s + "</DevIpInfo>\n";
    };
    // The root adds a level, so nested(kMaxDepth) is kMaxDepth + 1 deep, one too many. The valid
    // entry at the end makes an empty result mean a refusal and not a file without devices.
    auto nested = [](size_t levels) {
        std::string s = "<DevIpInfo>";
        for (size_t i = 0; i < levels; ++i) s += "<a>";
        for (size_t i = 0; i < levels; ++i) s += "</a>";
        return s + "<INFO><ip>10.0.0.1</ip></INFO></DevIpInfo>";
    };
    enum class Kind { kText, kDirectory, kFifo, kSparse };
    struct Case {
        const char* name;
        Kind kind;
        std::string text;
        const char* reason;
    };
    // In the last case the outer root, the inner root and kMaxDepth - 1 inner elements make
    // kMaxDepth + 1 levels. A count that took the quoted "/>" for the tag's end would miss the
    // outer root, arrive at exactly kMaxDepth and let the file through.
    const Case cases[] = {
        {"directory", Kind::kDirectory, "", "directory"},
        {"fifo", Kind::kFifo, "", "regular file"},
        {"just over the size limit", Kind::kText, entries(CDeviceListFile::kMaxFileBytes + 1), "larger"},
        {"100 MB", Kind::kSparse, "", "larger"},
        {"100000 levels", Kind::kText, nested(100000), "deeper"},
        {"one level too deep", Kind::kText, nested(CDeviceListFile::kMaxDepth), "deeper"},
        {"deep inside a tag's quotes too", Kind::kText,
         "<DevIpInfo x='/>'>" + nested(CDeviceListFile::kMaxDepth - 1) + "</DevIpInfo>", "deeper"},
    };
    const QByteArray path = QFile::encodeName(m_path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a folder, a file or a FIFO at this path: the first call
        // clears a folder, the second the other two.
        QDir(m_path).removeRecursively();
        QFile::remove(m_path);
        QDir().mkpath(m_dir.path() + QStringLiteral("/conf"));
        switch (c.kind) {
            case Kind::kText:
                WriteFile(c.text.c_str());
                break;
            case Kind::kDirectory:
                ASSERT_TRUE(QDir().mkpath(m_path));
                break;
            case Kind::kFifo:
                ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
                break;
            case Kind::kSparse:
                WriteFile("<DevIpInfo>");
                // Growing a file with truncate leaves a hole, so the 104857600 bytes need not be
                // written.
                ASSERT_EQ(::truncate(path.constData(), 100 * 1024 * 1024), 0);
                break;
        }
        struct stat before {};
        // lstat looks at the path without opening it, so the FIFO case cannot block here.
        ASSERT_EQ(::lstat(path.constData(), &before), 0);

        PasswordSealer sealer(KeyDir());
        CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
        // Runs in a thread of its own so that a load stuck on the FIFO is noticed after 20 seconds
        // instead of hanging the test program.
        auto load = std::async(std::launch::async, [&] {
            TiXmlDocument doc;
            DeviceMap devices;
            file.Load(doc, devices);
            return devices.size();
        });
        if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "Load did not return";
            // Release a reader blocked on the FIFO so that the test can end.
            const int w = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        // get() also waits for the thread to finish, so reading file.Problem() on the next line
        // does not race with Load.
        EXPECT_EQ(load.get(), 0u);
        EXPECT_TRUE(file.Problem().contains(QLatin1String(c.reason))) << file.Problem().toStdString();

        struct stat after {};
        ASSERT_EQ(::lstat(path.constData(), &after), 0);
        // The mode holds the file type too, and an unchanged inode shows that the file was not
        // replaced by a new one of the same size.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // Content is compared for the text cases alone: opening the FIFO for reading would block,
        // and a folder has no content to read.
        if (c.kind == Kind::kText) {
            EXPECT_EQ(ReadFile().toStdString(), c.text);
        }
    }
}

// Right at the limits the list still loads: the refusal is the limit, not a general failure.
TEST_F(DeviceListFileTest, LoadsAListAtTheLimits) {
    std::string text = "<DevIpInfo>";
    // Starting from i + 1 gives kMaxDepth - 1 elements, and with the root exactly kMaxDepth
    // levels, the deepest file still accepted.
    for (size_t i = 0; i + 1 < CDeviceListFile::kMaxDepth; ++i) text += "<a>";
    for (size_t i = 0; i + 1 < CDeviceListFile::kMaxDepth; ++i) text += "</a>";
    int n = 0;
    // The 200 bytes leave room for one more entry and the closing tag, so the finished text stays
    // within the limit while coming close to it.
    while (text.size() + 200 < CDeviceListFile::kMaxFileBytes) {
        text += "<INFO><ip>10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250) + "</ip></INFO>\n";
        ++n;
    }
    text += "</DevIpInfo>\n";
    ASSERT_LE(text.size(), CDeviceListFile::kMaxFileBytes);
    WriteFile(text.c_str());
    const DeviceMap devices = Load();
    EXPECT_EQ(devices.size(), static_cast<size_t>(n));
}

// A saved password whose key is gone, cut short, someone else's or open to others is never sent
// as the sealed text, never silently emptied, and a save keeps the sealed text for another try.
TEST_F(DeviceListFileTest, ASealedPasswordWithoutItsKeyIsNeitherSentNorLost) {
    const QString keyFile = KeyDir() + QStringLiteral("/key");
    const QByteArray keyPath = QFile::encodeName(keyFile);
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* told;
    };
    // The cases differ in what is left on disk: no key, a key file that is refused for its length
    // or its mode, or a well-formed key that does not open the text. The last field is the
    // fragment that tells the user which it was.
    const Case cases[] = {
        {"key missing", [&] { QFile::remove(keyFile); }, "cannot be unsealed"},
        {"key cut short", [&] { ASSERT_EQ(::truncate(keyPath.constData(), 10), 0); }, "is not 32 bytes long"},
        {"key open to others", [&] { ASSERT_EQ(::chmod(keyPath.constData(), 0644), 0); }, "has mode 0644"},
        {"another key",
         [&] {
             // The old key has to go first, since Seal would otherwise load and use it; with the
             // file missing it creates a new random one.
             QFile::remove(keyFile);
             PasswordSealer(KeyDir()).Seal("x");
         },
         "cannot be unsealed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a good key to begin with; the spoilt key of the case before would keep
        // the Save below from sealing the password.
        QDir(KeyDir()).removeRecursively();
        DeviceMap devices;
        devices.emplace(QStringLiteral("cam"), Entry("cam", 1, "admin", "hunter2", 0));
        {
            // The inner block ends this sealer's life before the key is spoilt, so the load below
            // has to go to the key file and cannot use a key still held in memory.
            PasswordSealer sealer(KeyDir());
            CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
            TiXmlDocument doc;
            ASSERT_TRUE(file.Save(doc, devices));
        }
        const QByteArray saved = ReadFile();
        // 5 is the length of "<psw>". Base64 has no characters that XML escapes, so the text
        // between the tags is the sealed text as it stands.
        const int at = saved.indexOf("<psw>") + 5;
        const QString sealedText = QString::fromLatin1(saved.mid(at, saved.indexOf("</psw>") - at));
        ASSERT_TRUE(PasswordSealer::LooksSealed(sealedText)) << saved.toStdString();
        c.spoil();
        struct stat keyBefore {};
        // False just for the missing key, where there is no inode to compare at the end.
        const bool hadKey = ::stat(keyPath.constData(), &keyBefore) == 0;

        PasswordSealer sealer(KeyDir());
        CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
        TiXmlDocument doc;
        DeviceMap loaded;
        file.Load(doc, loaded);
        ASSERT_EQ(loaded.size(), 1u);
        const DeviceEntry& e = loaded.begin()->second;
        EXPECT_TRUE(e.psw.isEmpty()) << "sent as the password: " << e.psw.toStdString();
        EXPECT_TRUE(file.Problem().contains(QLatin1String("enter them again"))) << file.Problem().toStdString();
        EXPECT_TRUE(file.Problem().contains(QLatin1String(c.told))) << file.Problem().toStdString();

        // The loaded entry's password is empty, yet the save has to write the earlier sealed text
        // back unchanged, so that the password opens again if the right key returns.
        ASSERT_TRUE(file.Save(doc, loaded));
        EXPECT_TRUE(ReadFile().contains(("<psw>" + sealedText + "</psw>").toLatin1())) << ReadFile().toStdString();
        struct stat keyAfter {};
        if (hadKey) {
            ASSERT_EQ(::stat(keyPath.constData(), &keyAfter), 0);
            EXPECT_EQ(keyAfter.st_ino, keyBefore.st_ino) << "a refused key file is never replaced";
        }
    }
}

TEST_F(DeviceListFileTest, TheKeyFileIsWrittenWholeAndAlone) {
    PasswordSealer sealer(KeyDir());
    ASSERT_FALSE(sealer.Seal("x").isEmpty());
    // Comparing the whole listing, hidden names included, also catches a temporary file left
    // beside the key.
    const QStringList left = QDir(KeyDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_EQ(left, QStringList{QStringLiteral("key")});
    EXPECT_EQ(QFileInfo(KeyDir() + QStringLiteral("/key")).size(), 32);
}

// A configuration folder others may write to is made private; one of another user is refused.
TEST_F(DeviceListFileTest, TheConfigurationFolderIsTheUsersOwnAndPrivate) {
    WriteFile("<DevIpInfo><INFO><ip>a</ip></INFO></DevIpInfo>");
    const QByteArray dir = QFile::encodeName(m_dir.path() + QStringLiteral("/conf"));
    ASSERT_EQ(::chmod(dir.constData(), 0777), 0);
    // The open mode is repaired on loading and does not cost the user the list: the entry is still
    // read, and the folder is 0700 afterwards.
    EXPECT_EQ(Load().size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(dir.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The checks above have run by now; the skip leaves out the part that follows, because chown
    // to another user fails for an ordinary user.
    if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
    ASSERT_EQ(::chown(dir.constData(), 65534, 65534), 0);
    PasswordSealer sealer(KeyDir());
    CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
    TiXmlDocument doc;
    DeviceMap devices;
    file.Load(doc, devices);
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(file.Problem().contains(QLatin1String("belongs to another user"))) << file.Problem().toStdString();
    // Gives Save something new to write, so that the unchanged file below shows the refusal and
    // not a save with nothing to do.
    devices.emplace(QStringLiteral("b"), Entry("b", 1, "u", "p", 0));
    EXPECT_FALSE(file.Save(doc, devices));
    EXPECT_TRUE(ReadFile().contains("<ip>a</ip>"));
    // Hands the folder back before the fixture removes the temporary tree.
    ASSERT_EQ(::chown(dir.constData(), ::geteuid(), ::getegid()), 0);
}

// With a refused key a new password cannot be sealed: it is not written in clear, and the user
// is told it was not saved.
TEST_F(DeviceListFileTest, APasswordThatCannotBeSealedIsNotSavedAndTheUserIsTold) {
    ASSERT_FALSE(PasswordSealer(KeyDir()).Seal("x").isEmpty());
    // Group read permission alone, one bit beyond 0600, is enough for the key to be refused.
    ASSERT_EQ(::chmod(QFile::encodeName(KeyDir() + QStringLiteral("/key")).constData(), 0640), 0);
    PasswordSealer sealer(KeyDir());
    CDeviceListFile file(m_path, sealer, QStringLiteral("defpw"));
    DeviceMap devices;
    devices.emplace(QStringLiteral("cam"), Entry("cam", 1, "admin", "brand-new", 0));
    TiXmlDocument doc;
    // The save still succeeds: the device is kept with an empty psw element, and the loss of its
    // password is reported through Problem() and not through the return value.
    ASSERT_TRUE(file.Save(doc, devices));
    EXPECT_FALSE(ReadFile().contains("brand-new"));
    EXPECT_TRUE(ReadFile().contains("<psw></psw>")) << ReadFile().toStdString();
    EXPECT_TRUE(file.Problem().contains(QLatin1String("1 password(s) not saved"))) << file.Problem().toStdString();
    EXPECT_TRUE(file.Problem().contains(QLatin1String("has mode 0640"))) << file.Problem().toStdString();
}
