/*
 * Records a live byte stream into Matroska files without making the delivering thread wait for
 * parsing or disk writes. Input and InputAt copy each block, with its arrival and wall time, into
 * a byte ring. One thread takes the entries out in order and feeds them to a parser, which calls
 * back with the records and frames that go to the current file's muxer. m_mutex guards the ring
 * and the run flags; the file name and error text have a lock of their own. Blocks are accepted
 * only between Start and Stop, and Stop drains the ring before it closes the file.
 */
#include "player/StreamRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "player/CFrameSource.h"
#include "player/StreamMuxer.h"

namespace {

constexpr uint32_t kKindBytes = 0;
constexpr uint32_t kKindRestart = 1;
// Kind and length take 4 bytes each, arrival and wall time 8 each. Push and Run must agree on
// these offsets.
constexpr size_t kEntryHeader = 24;
constexpr size_t kMaxAudioKept = 64 * 1024;

// Steady clock, so the gaps between arrivals do not jump when the system time is set.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores, and a slash cannot add a
// directory level: "Gate 2/b" gives "Gate_2_b".
std::string SafeName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += keep ? c : '_';
    }
    return out.empty() ? "view" : out;
}

}  // namespace

// Everything the writer thread owns: the parser, the muxer of the current file and its file.
class CStreamRecorder::Writer : public IFrameSink {
public:
    Writer(const RecorderSettings& settings, std::atomic<uint64_t>& files)
        : m_settings(settings), m_files(files) {}

    ~Writer() override { Finish(); }

    void Bytes(const uint8_t* data, size_t n, int64_t arrivalUs, time_t wall) {
        // The first error is final for this writer: later blocks are still taken off the ring but
        // discarded here.
        if (!m_error.empty()) return;
        m_arrivalUs = arrivalUs;
        m_wall = wall;
        // Must precede Feed, because the frames found in this block reach the muxer from inside
        // that call.
        if (m_muxer) m_muxer->SetArrival(arrivalUs);
        m_source.Feed(data, n, false, *this);
    }

    // Drops only the parser's state. The muxer and its file stay open, so the stream after a
    // restart goes on in the same file unless a split is due or the new frames do not fit.
    void Restart() { m_source.Reset(); }

    // Can be called repeatedly: the muxer and descriptor are cleared once handled, so a second
    // call just reports the error state. NextFile, Stop and the destructor all rely on this.
    bool Finish() {
        if (m_muxer) {
            // The muxer closes before the descriptor it was opened on. An error that is already
            // recorded is kept, since it is the earlier cause.
            if (!m_muxer->Close() && m_error.empty()) SetError(m_file + ": " + m_muxer->Error());
            m_muxer.reset();
        }
        if (m_fd >= 0) {
            if (::close(m_fd) != 0 && m_error.empty()) {
                SetError(m_file + ": " + std::strerror(errno));
            }
            m_fd = -1;
        }
        return m_error.empty();
    }

    void OnRecord(const FRAME_INFO& record) override {
        // A record without payload, or with one above 64 KiB, leaves the previously kept audio in
        // place.
        if (record.nType == kFrameTypeAudio && record.pPayload != nullptr &&
            record.nPayloadLength <= kMaxAudioKept) {
            // Kept so that the next file's muxer learns the audio before its first key frame.
            m_audio = record;
            // The payload is copied because the pointers in m_audio refer to the parser's data;
            // NextFile points them at this copy before using the record.
            m_audioBytes.assign(record.pPayload, record.pPayload + record.nPayloadLength);
            m_haveAudio = true;
        }
        if (m_muxer) m_muxer->OnRecord(record);
    }

    void OnRateChange(int32_t rate) override {
        // Remembered even when no file is open, so that NextFile can give the rate to a new muxer.
        m_rate = rate;
        if (m_muxer) m_muxer->OnRateChange(rate);
    }

    bool OnFrame(const RoutedVideoFrame& frame) override {
        if (!m_error.empty()) return false;
        // A device reconfigured to another codec or picture size: the file's track cannot take
        // it, so the new stream begins a file of its own.
        if (frame.bKeyFrame && (SplitDue() || !m_muxer->Fits(frame)) && !NextFile()) return false;
        // Frames before the first key frame end here, as no file has been started for them.
        if (!m_muxer) return false;
        const bool ok = m_muxer->OnFrame(frame);
        if (m_muxer->Failed() && m_error.empty()) SetError(m_file + ": " + m_muxer->Error());
        return ok;
    }

    // Copies for other threads; the writer thread alone changes them.
    std::string File() const {
        std::lock_guard<std::mutex> lock(m_state);
        return m_file;
    }
    std::string Error() const {
        std::lock_guard<std::mutex> lock(m_state);
        return m_error;
    }

private:
    void SetError(const std::string& error) {
        std::lock_guard<std::mutex> lock(m_state);
        m_error = error;
    }
    void SetFile(const std::string& file) {
        std::lock_guard<std::mutex> lock(m_state);
        m_file = file;
    }

    // Asked only at key frames, so a file can pass its size or time limit by up to one key frame
    // interval. A limit of 0 turns that check off.
    bool SplitDue() {
        if (!m_muxer) return true;
        if (m_settings.splitBytes > 0) {
            struct stat st {};
            if (fstat(m_fd, &st) == 0 &&
                static_cast<uint64_t>(st.st_size) >= m_settings.splitBytes) {
                return true;
            }
        }
        if (m_settings.splitSeconds > 0 &&
            m_wall - m_fileStart >= static_cast<time_t>(m_settings.splitSeconds)) {
            return true;
        }
        return m_settings.splitHourly && HourOf(m_wall) != m_fileHour;
    }

    // Numbers the local hours for comparison only. A year counts as 400 days, more than any year
    // has, so the same hour on different days or in different years never gets the same number;
    // the differences between numbers are not durations.
    static long HourOf(time_t when) {
        struct tm t {};
        localtime_r(&when, &t);
        return (static_cast<long>(t.tm_year) * 400 + t.tm_yday) * 24 + t.tm_hour;
    }

    // Closes the current file, then creates the next one and brings its muxer up to date with
    // arrival time, rate and audio before the key frame is written.
    bool NextFile() {
        if (!Finish()) return false;
        struct tm t {};
        localtime_r(&m_wall, &t);
        char date[32];
        std::strftime(date, sizeof date, "%Y%m%d-%H%M%S", &t);
        const std::string base = m_settings.directory + "/" + SafeName(m_settings.name) + "-" +
                                 std::to_string(m_settings.channel) + "-" + date;
        // Two files in one second (a small split size): the later ones get a number.
        for (int n = 1; n < 100 && m_fd < 0; ++n) {
            SetFile(n == 1 ? base + ".mkv" : base + "-" + std::to_string(n) + ".mkv");
            // O_EXCL makes an existing file fail with EEXIST instead of being overwritten, and the
            // loop then tries the suffixes "-2" to "-99". Another error, such as a missing
            // directory, would repeat for every name, so it ends the loop.
            m_fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (m_fd < 0 && errno != EEXIST) break;
        }
        if (m_fd < 0) {
            SetError("cannot create " + m_file + ": " + std::strerror(errno));
            return false;
        }
        m_fileHour = HourOf(m_wall);
        m_fileStart = m_wall;
        m_muxer = std::make_unique<CStreamMuxer>();
        if (!m_muxer->Open(MuxFormat::Mkv, m_fd)) {
            SetError(m_file + ": " + m_muxer->Error());
            return false;
        }
        m_files.fetch_add(1, std::memory_order_relaxed);
        m_muxer->SetArrival(m_arrivalUs);
        m_muxer->OnRateChange(m_rate);
        if (m_haveAudio) {
            FRAME_INFO audio = m_audio;
            audio.pFrame = audio.pPayload = m_audioBytes.data();
            m_muxer->OnRecord(audio);
        }
        return true;
    }

    const RecorderSettings& m_settings;
    std::atomic<uint64_t>& m_files;
    CFrameSource m_source;
    std::unique_ptr<CStreamMuxer> m_muxer;
    int m_fd = -1;
    long m_fileHour = 0;
    time_t m_fileStart = 0;  // the wall time of the file's first frame
    int32_t m_rate = 0;
    int64_t m_arrivalUs = -1;
    // The split rules and file names use this time rather than the current one, so a block that
    // waited in the ring is still filed under the time it came.
    time_t m_wall = 0;  // when the bytes being parsed came
    FRAME_INFO m_audio{};
    std::vector<uint8_t> m_audioBytes;
    bool m_haveAudio = false;
    mutable std::mutex m_state;
    std::string m_file;
    std::string m_error;
};

// The ring never has fewer than 65536 bytes. At that size the largest block that fits is 65512
// bytes, because its 24-byte header is stored with it.
CStreamRecorder::CStreamRecorder(RecorderSettings settings)
    : m_settings(std::move(settings)), m_ring(std::max<size_t>(m_settings.queueBytes, 64 * 1024)) {}

CStreamRecorder::~CStreamRecorder() { Stop(); }

void CStreamRecorder::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) return;
    // The writer and both flags are set before the thread starts, as Run uses them at once. A new
    // start gets a new writer without the old error, while the file count goes on.
    m_writer = std::make_unique<Writer>(m_settings, m_files);
    m_stopping = false;
    m_running = true;
    m_thread = std::thread(&CStreamRecorder::Run, this);
}

bool CStreamRecorder::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Not running: the result is that of the last run, or true if there never was one.
        if (!m_running) return m_writer == nullptr || m_writer->Error().empty();
        // From here Push refuses new blocks, so the ring can only get emptier and Run comes to an
        // end.
        m_stopping = true;
    }
    m_wake.notify_one();
    // Joined without the lock, because Run needs m_mutex to take out what is left; holding it here
    // would deadlock.
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    // The thread has ended, so this one may use the writer. The writer object stays, which lets
    // CurrentFile and Error answer after the stop.
    return m_writer->Finish();
}

// Queues a whole entry or nothing. When there is no room it returns false at once instead of
// waiting, and counts the lost payload bytes.
bool CStreamRecorder::Push(uint32_t kind, const uint8_t* data, size_t length, int64_t arrival,
                           int64_t wall) {
    const size_t need = kEntryHeader + length;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || m_stopping || length > UINT32_MAX || need > m_ring.size() - m_used) {
            m_dropped.fetch_add(length, std::memory_order_relaxed);
            return false;
        }
        uint8_t header[kEntryHeader];
        const auto len32 = static_cast<uint32_t>(length);
        std::memcpy(header, &kind, 4);
        std::memcpy(header + 4, &len32, 4);
        std::memcpy(header + 8, &arrival, 8);
        std::memcpy(header + 16, &wall, 8);
        size_t at = (m_head + m_used) % m_ring.size();
        // Copies in at most two runs when the entry crosses the end of the ring. With 65536 bytes
        // and at = 65530, a header goes as 6 bytes at the end and 18 at the start.
        auto put = [&](const uint8_t* p, size_t n) {
            while (n > 0) {
                const size_t run = std::min(n, m_ring.size() - at);
                std::memcpy(m_ring.data() + at, p, run);
                at = (at + run) % m_ring.size();
                p += run;
                n -= run;
            }
        };
        put(header, kEntryHeader);
        if (length > 0) put(data, length);
        m_used += need;
    }
    m_wake.notify_one();
    return true;
}

bool CStreamRecorder::Input(const uint8_t* data, size_t length) {
    // Nothing to record is not a loss, so it counts as success.
    if (data == nullptr || length == 0) return true;
    const int64_t wall = m_settings.wallClock ? m_settings.wallClock() : time(nullptr);
    return Push(kKindBytes, data, length, NowUs(), wall);
}

bool CStreamRecorder::InputAt(const uint8_t* data, size_t length, int64_t arrivalUs,
                              std::time_t wall) {
    if (data == nullptr || length == 0) return true;
    return Push(kKindBytes, data, length, arrivalUs, static_cast<int64_t>(wall));
}

void CStreamRecorder::StreamRestarted() { Push(kKindRestart, nullptr, 0, NowUs(), 0); }

void CStreamRecorder::Run() {
    std::vector<uint8_t> block;  // grows to the largest entry once
    for (;;) {
        uint32_t kind = 0;
        int64_t arrival = 0;
        int64_t wall = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_used > 0 || m_stopping; });
            // Checked after the wait, so a stop ends the thread only once the ring is empty.
            if (m_used == 0) return;  // stopping, and everything is written
            // Mirror of put in Push: it moves m_head on and frees the space as it copies.
            auto take = [&](uint8_t* p, size_t n) {
                while (n > 0) {
                    const size_t run = std::min(n, m_ring.size() - m_head);
                    std::memcpy(p, m_ring.data() + m_head, run);
                    m_head = (m_head + run) % m_ring.size();
                    m_used -= run;
                    p += run;
                    n -= run;
                }
            };
            uint8_t header[kEntryHeader];
            take(header, kEntryHeader);
            uint32_t length = 0;
            std::memcpy(&kind, header, 4);
            std::memcpy(&length, header + 4, 4);
            std::memcpy(&arrival, header + 8, 8);
            std::memcpy(&wall, header + 16, 8);
            block.resize(length);
            // The entry is copied out under the lock and parsed after it is released, so slow disk
            // writes do not block Push.
            take(block.data(), length);
        }
        if (kind == kKindRestart) {
            m_writer->Restart();
        } else {
            m_writer->Bytes(block.data(), block.size(), arrival, static_cast<time_t>(wall));
        }
    }
}

std::string CStreamRecorder::CurrentFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writer ? m_writer->File() : std::string();
}

std::string CStreamRecorder::Error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writer ? m_writer->Error() : std::string();
}
