#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a recording is written as and when it moves to a new file.
struct RecorderSettings {
    std::string directory;  // must exist; files are DIR/NAME-CH-YYYYMMDD-HHMMSS.mkv
    std::string name;       // the view's name; bytes other than letters, digits, '-', '_'
                            // become '_' in the file name
    int channel = 1;
    uint64_t splitBytes = 0;    // a new file at the first key frame past this size; 0 never
    bool splitHourly = false;   // a new file at the first key frame of each hour (local time)
    uint32_t splitSeconds = 0;  // a new file at the first key frame once one spans this; 0 never
    size_t queueBytes = 16u << 20;  // stream bytes held for the writer; beyond, input is dropped
    // The wall clock, read as each block comes in (Input's thread): the hour a frame belongs
    // to is the hour it arrived, however far behind the writer is. Empty: time(). The files'
    // names and hours are this time in local time.
    std::function<std::time_t()> wallClock;
};

// Records one view's live stream to Matroska files (the frame parsers and CStreamMuxer) on a
// writer thread of its own, so the caller (the library's data callback) never waits on a disk:
// Input copies the bytes into a bounded queue and returns; a full queue drops them, counted.
// A reconnect (StreamRestarted) keeps the same file going: its timestamps carry on across the
// gap. A key frame of another codec or picture size than the file's starts a new file. Start,
// Stop and StreamRestarted on the owner's thread; Input from one thread at a time; the counters
// from any thread.
class CStreamRecorder {
public:
    explicit CStreamRecorder(RecorderSettings settings);
    ~CStreamRecorder();
    CStreamRecorder(const CStreamRecorder&) = delete;
    CStreamRecorder& operator=(const CStreamRecorder&) = delete;

    // Starts the writer thread; the first file is made at the first key frame.
    void Start();
    // Everything queued is written, the file finished, the thread ended. Answers false when a
    // file could not be made or written (Error says which).
    bool Stop();

    // One block of the stream as it came (borrowed). False when it was dropped.
    bool Input(const uint8_t* data, size_t length);
    // A block that came earlier, at arrivalUs (steady clock, microseconds) and wall: what a
    // pre-record buffer kept from before the recording began.
    bool InputAt(const uint8_t* data, size_t length, int64_t arrivalUs, std::time_t wall);
    // The device was lost and the view started again: the next bytes are a new stream.
    void StreamRestarted();

    uint64_t DroppedBytes() const { return m_dropped.load(std::memory_order_relaxed); }
    uint64_t FilesStarted() const { return m_files.load(std::memory_order_relaxed); }
    // The file being written, or the last one; the first failure.
    std::string CurrentFile() const;
    std::string Error() const;

private:
    class Writer;
    void Run();
    bool Push(uint32_t kind, const uint8_t* data, size_t length, int64_t arrivalUs, int64_t wall);

    RecorderSettings m_settings;
    std::unique_ptr<Writer> m_writer;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<uint8_t> m_ring;  // entries: kind (4), length (4), arrival us (8), wall (8), bytes
    size_t m_head = 0;            // next byte to read
    size_t m_used = 0;
    bool m_stopping = false;
    bool m_running = false;
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_files{0};
};
