// Files read by the programs: nothing blocks on the open, only what the rules take is read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/SafeFile.h"

namespace {

using platform::ReadSafeFile;
using platform::SafeFile;
using platform::SafeFileRules;

// Gives each test a fresh folder in m_dir, which TearDown deletes with everything the test put
// there, FIFOs and sockets included.
class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/lv-safefile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string Write(const std::string& name, const std::string& text, mode_t mode) {
        const std::string path = m_dir + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        // The mode given to open is reduced by the umask, but chmod sets it exactly. With a umask
        // of 022, a file created as 0664 would end up 0644, and the row about a file others may
        // change would test nothing.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    std::string m_dir;
};

TEST_F(SafeFileTest, TakesOnlyWhatTheRulesAllow) {
    const std::string plain = Write("plain", "hello\n", 0644);
    const std::string secret = Write("secret", "pw\n", 0600);
    const std::string open = Write("open-secret", "pw\n", 0640);
    const std::string big = Write("big", std::string(2000, 'x'), 0600);
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = m_dir + "/link";
    ASSERT_EQ(::symlink(plain.c_str(), link.c_str()), 0);
    const std::string sock = m_dir + "/sock";
    const int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    // bind alone creates the socket's node in the folder; nothing has to listen on it. Closing the
    // descriptor does not remove the node, which goes with the folder.
    ASSERT_EQ(::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // The other rule sets are copies of this one with a single switch added, so a different
    // outcome for the same path comes from that switch. All of them keep the 1000-byte limit,
    // without which reading /dev/zero as a stream would find no end.
    SafeFileRules any;
    any.maxBytes = 1000;
    SafeFileRules secrets = any;
    // Here reading by others matters: 0600 passes, while 0640 is refused because the group may
    // read.
    secrets.secret = true;
    SafeFileRules trusted = any;
    // Here writing by others matters: 0644 passes although everyone may read it, while 0664 is
    // refused because the group may write.
    trusted.trusted = true;
    const std::string shared = Write("shared", "{}", 0664);
    SafeFileRules noLinks = any;
    noLinks.refuseSymlink = true;
    SafeFileRules streams = any;
    streams.streamAllowed = true;

    struct Case {
        const char* name;
        std::string path;
        SafeFileRules rules;
        bool ok;
        const char* content;  // when ok
        // Searched for as a case-sensitive part of the message, so "No such file" and "no such
        // file" in the table are not interchangeable.
        const char* error;    // part of the refusal
    };
    const Case cases[] = {
        {"a regular file", plain, any, true, "hello\n", ""},
        {"a secret of mode 0600", secret, secrets, true, "pw\n", ""},
        {"a secret others may read", open, secrets, false, "", "mode 0640"},
        {"a steering file of mode 0644", plain, trusted, true, "hello\n", ""},
        {"a steering file others may change", shared, trusted, false, "", "mode 0664 lets others"},
        {"a file over the limit", big, any, false, "", "larger than 1000 bytes"},
        {"a FIFO without a writer", fifo, any, false, "", "a FIFO, not a regular file"},
        {"a FIFO as a secret", fifo, secrets, false, "", "a FIFO"},
        {"a directory", m_dir, any, false, "", "a directory, not a regular file"},
        {"a directory where streams are taken", m_dir, streams, false, "", "a directory"},
        {"a socket", sock, any, false, "", "not a regular file"},
        {"a character device", "/dev/null", any, false, "", "a character device"},
        {"a link where links are taken", link, any, true, "hello\n", ""},
        {"a link where they are not", link, noLinks, false, "", "symbolic link"},
        {"a missing file", m_dir + "/none", any, false, "", "No such file"},
        {"an empty path", "", any, false, "", "no such file"},
        {"an endless device as a stream", "/dev/zero", streams, false, "", "larger than 1000"},
        {"an empty device as a stream", "/dev/null", streams, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = "before";
        std::string error;
        // For the FIFO rows an open that blocks would wait here for a writer that never comes, so
        // such a fault shows as a hanging test, not as a failed check.
        const bool ok = ReadSafeFile(c.path, c.rules, content, error);
        EXPECT_EQ(ok, c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(content, c.content);
        } else {
            // A refusal may clear the output or leave it alone, but must not hand over part of a
            // file, such as the first 1000 bytes of the big one.
            EXPECT_TRUE(content.empty() || content == "before") << content;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    ::close(sfd);
}

// Root may hand a file to another user: a secret must be the running user's or root's.
TEST_F(SafeFileTest, SecretOfAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const std::string path = Write("theirs", "pw\n", 0600);
    // The test runs as user 0 at this point, so 65534 is neither the running user nor root.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    SafeFileRules rules;
    rules.secret = true;
    std::string content;
    std::string error;
    EXPECT_FALSE(ReadSafeFile(path, rules, content, error));
    EXPECT_NE(error.find("owned by user 65534"), std::string::npos) << error;
    // The file stays the same through all three reads and its mode 0600 satisfies both rules, so
    // only the owner can cause the two refusals. With both switches off the owner no longer counts
    // and the read succeeds.
    rules.secret = false;
    rules.trusted = true;
    EXPECT_FALSE(ReadSafeFile(path, rules, content, error));
    EXPECT_NE(error.find("owned by user 65534"), std::string::npos) << error;
    rules.trusted = false;
    EXPECT_TRUE(ReadSafeFile(path, rules, content, error)) << error;
    EXPECT_EQ(content, "pw\n");
}

// A FIFO taken as a stream is read as it comes, and its descriptor blocks again after the
// check (a reader would otherwise see EAGAIN as the end).
TEST_F(SafeFileTest, StreamIsReadToItsEnd) {
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SafeFileRules rules;
    rules.streamAllowed = true;
    std::string error;
    // The reader has to come first: it opens without waiting for a writer, and the blocking
    // write-only open below then finds a reader and returns at once. In the opposite order this
    // single thread would wait forever.
    SafeFile file = SafeFile::Open(fifo, rules, error);
    ASSERT_TRUE(file.IsOpen()) << error;
    EXPECT_TRUE(file.IsStream());
    EXPECT_EQ(::fcntl(file.Fd(), F_GETFL) & O_NONBLOCK, 0);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Three bytes fit in the pipe's buffer, so the write returns before anything is read. Closing
    // the only writer afterwards is what gives ReadAll its end of file.
    ASSERT_EQ(::write(writer, "abc", 3), 3);
    ::close(writer);
    std::string content;
    EXPECT_TRUE(file.ReadAll(content, error)) << error;
    EXPECT_EQ(content, "abc");
}

}  // namespace
