// Retention of continuous-recording segments on real files in a temporary folder.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

#include "app/viewer/ContinuousRecording.h"
#include "app/viewer/RecordingRetention.h"

namespace {

// Each test gets its own temporary folder, filled through Make, cleaned up by
// RecordingRetention::Apply and then read back with Left. Make dates files back from the same
// m_now that the tests pass to Apply, so ages are exact however long a test takes.
class RecordingRetentionTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A file of bytes bytes, last written ageSeconds before m_now.
    QString Make(const QString& name, int bytes, int ageSeconds) {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        // EXPECT, because ASSERT returns without a value and cannot stand in a function that
        // returns one.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
        f.flush();  // else the close's write would set the time anew
        // setFileTime needs an open file, so it comes before the close.
        EXPECT_TRUE(f.setFileTime(m_now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        f.close();
        return path;
    }
    // The folder's files by name, comma-separated (readable in a failure).
    std::string Left() const {
        // QDir::Files leaves out folders but lists links to files, and the order is by name, not
        // by age.
        return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name).join(',').toStdString();
    }

    QTemporaryDir m_dir;
    const QDateTime m_now = QDateTime::currentDateTime();
};

// The first three names show that a trailing number and extra dashes or underscores in the front
// part are accepted. The refused ones mostly miss in a single point, such as a seven-digit date, a
// missing number, a leading dot or something after the extension.
TEST_F(RecordingRetentionTest, TellsRecordingsFromOtherFiles) {
    struct Case {
        const char* name;
        bool recording;
    } const cases[] = {
        {"door-1-20270105-062000.mkv", true},
        {"door-12-20270105-062000-3.mkv", true},
        {"a_b-c-1-20270105-062000.mkv", true},
        {"door-1-20270105-062000.mp4", false},
        {"door-1-2027015-062000.mkv", false},
        {"door-20270105-062000.mkv", false},
        {"notes.txt", false},
        {"door-1-20270105-062000.mkv.part", false},
        {".door-1-20270105-062000.mkv", false},
        {"door-x-20270105-062000.mkv", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordingRetention::IsRecording(QString::fromLatin1(c.name)), c.recording)
            << c.name;
    }
}

TEST_F(RecordingRetentionTest, AtTheSizeLimitTheOldestGoFirst) {
    Make("door-1-20270105-060000.mkv", 1000, 400);
    Make("door-1-20270105-060500.mkv", 1000, 300);
    Make("yard-1-20270105-060700.mkv", 1000, 200);
    Make("door-1-20270105-061000.mkv", 1000, 100);
    // The limits are age in seconds, then bytes, and 0 turns a limit off. The four files hold 4000
    // bytes: without the oldest 3000 are left, still over 2500, and without the next 2000, so it
    // stops there. Both name prefixes share the one total.
    const RecordingRetention::Result r =
        RecordingRetention::Apply(m_dir.path(), {0, 2500}, {}, m_now);
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.bytesLeft, 2000u);
    EXPECT_EQ(Left(), "door-1-20270105-061000.mkv,yard-1-20270105-060700.mkv");
    // Within the limit nothing more goes.
    EXPECT_EQ(RecordingRetention::Apply(m_dir.path(), {0, 2000}, {}, m_now).removed, 0);
    EXPECT_EQ(Left(), "door-1-20270105-061000.mkv,yard-1-20270105-060700.mkv");
}

TEST_F(RecordingRetentionTest, ByAgeOnlyTheOlderGo) {
    Make("door-1-20270105-050000.mkv", 10, 7200);
    // One second past the limit of 3600 is enough to go.
    Make("door-1-20270105-060000.mkv", 10, 3601);
    Make("door-1-20270105-061000.mkv", 10, 3000);
    const RecordingRetention::Result r =
        RecordingRetention::Apply(m_dir.path(), {3600, 0}, {}, m_now);
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(Left(), "door-1-20270105-061000.mkv");
}

TEST_F(RecordingRetentionTest, NeverTheSegmentBeingWritten) {
    // The one being written is the oldest and alone over both limits: it stays, the others go.
    const QString busy = Make("door-1-20270105-050000.mkv", 5000, 9000);
    Make("door-1-20270105-060000.mkv", 100, 8000);
    Make("yard-1-20270105-060000.mkv", 100, 10);
    // The 8000 s old file is over the age limit. The 10 s old one goes only for size, because the
    // busy segment's 5000 bytes count towards the 1000 although it cannot be removed itself.
    const RecordingRetention::Result r =
        RecordingRetention::Apply(m_dir.path(), {3600, 1000}, QSet<QString>{busy}, m_now);
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.bytesLeft, 5000u);
    EXPECT_EQ(Left(), "door-1-20270105-050000.mkv");
}

TEST_F(RecordingRetentionTest, OtherFilesAreLeftAloneAndNotCounted) {
    Make("notes.txt", 100000, 99999);
    Make("door-1-20270105-060000.mp4", 100000, 99999);
    Make("door-1-20270105-060000.mkv", 100, 50);
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("door-1-20270105-050000.mkv"));  // a folder so named
    // The link's name passes as a recording and its target is over both limits, so following it
    // would change removed or bytesLeft.
    ASSERT_TRUE(
        QFile::link(m_dir.path() + "/notes.txt", m_dir.path() + "/door-1-20270105-040000.mkv"));
    const RecordingRetention::Result r =
        RecordingRetention::Apply(m_dir.path(), {3600, 1000}, {}, m_now);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(r.bytesLeft, 100u);
    EXPECT_EQ(Left(),
              "door-1-20270105-040000.mkv,door-1-20270105-060000.mkv,door-1-20270105-060000.mp4,"
              "notes.txt");
    // Left does not list folders, so this one is checked separately.
    EXPECT_TRUE(QFileInfo(m_dir.path() + "/door-1-20270105-050000.mkv").isDir());
}

TEST_F(RecordingRetentionTest, AMissingFolderRemovesNothing) {
    // Limits this tight would remove nearly anything that was found.
    const RecordingRetention::Result r =
        RecordingRetention::Apply(m_dir.path() + "/none", {1, 1}, {}, m_now);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(r.bytesLeft, 0u);
}

// viewer.ini's values within their ranges are taken; missing, non-numbers and out-of-range
// values give the defaults.
TEST_F(RecordingRetentionTest, ContinuousSettingsAreRangeChecked) {
    using S = ContinuousSettings;
    struct Case {
        const char* why;
        QVariant segment, age, total;
        int wantSegment, wantAge, wantTotal;
    };
    // An invalid QVariant means the key is not written at all.
    const QVariant none;
    // An age of 0 is in range but a total of 0 is not. In the last row, 4294967297 and -4294967295
    // would both become 1 if cut to 32 bits, and the "within" row accepts 1 as a total, so a
    // narrowing conversion would not give the default.
    const Case cases[] = {
        {"missing", none, none, none, S::kDefaultSegmentSeconds, S::kDefaultMaxAgeHours,
         S::kDefaultMaxTotalMB},
        {"within", 30, 0, 1, 30, 0, 1},
        {"at the top", S::kMaxSegmentSeconds, S::kMaxAgeHoursLimit, S::kMaxTotalMBLimit,
         S::kMaxSegmentSeconds, S::kMaxAgeHoursLimit, S::kMaxTotalMBLimit},
        {"below", 1, -1, 0, S::kDefaultSegmentSeconds, S::kDefaultMaxAgeHours,
         S::kDefaultMaxTotalMB},
        {"above", S::kMaxSegmentSeconds + 1, S::kMaxAgeHoursLimit + 1, S::kMaxTotalMBLimit + 1,
         S::kDefaultSegmentSeconds, S::kDefaultMaxAgeHours, S::kDefaultMaxTotalMB},
        {"not numbers", "ten", "1e3", "2.5", S::kDefaultSegmentSeconds, S::kDefaultMaxAgeHours,
         S::kDefaultMaxTotalMB},
        {"huge", "99999999999999999999", "4294967297", "-4294967295", S::kDefaultSegmentSeconds,
         S::kDefaultMaxAgeHours, S::kDefaultMaxTotalMB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const QString path = m_dir.path() + "/viewer.ini";
        // Each row starts without a file, so no key of the previous row is left over.
        QFile::remove(path);
        {
            // The inner block destroys the writing QSettings, which saves its pending changes,
            // before the path is opened again for loading.
            QSettings ini(path, QSettings::IniFormat);
            if (c.segment.isValid()) ini.setValue("continuous/segmentSeconds", c.segment);
            if (c.age.isValid()) ini.setValue("continuous/maxAgeHours", c.age);
            if (c.total.isValid()) ini.setValue("continuous/maxTotalMB", c.total);
        }
        const QSettings ini(path, QSettings::IniFormat);
        const ContinuousSettings s = ContinuousSettings::Load(ini);
        EXPECT_EQ(s.segmentSeconds, c.wantSegment);
        EXPECT_EQ(s.maxAgeHours, c.wantAge);
        EXPECT_EQ(s.maxTotalMB, c.wantTotal);
    }
}

}  // namespace
