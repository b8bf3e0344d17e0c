// lvctl probe FILE: the frame records that the player's demuxer finds in a stream file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LvctlCommands.h"
#include "player/CFramePipeline.h"
#include "tools/lvctl/StreamFile.h"

namespace lvctl {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Lines waiting for the kind are kept in memory up to this many bytes, the rest in a temporary
// file: a long stream whose kind stays unsettled must not grow the process with the file.
constexpr size_t kKeptInMemory = 1u << 20;

// Prints the records; until the kind is settled (none yet, or 6, which the probe may still
// turn into another kind) they are kept, so that the kind line can come first.
class RecordPrinter {
public:
    void Add(const FRAME_INFO& f) {
        char line[160];
        std::snprintf(line, sizeof(line), "%lu\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\n", m_index++,
                      f.nType, f.nSubType, f.nEncodeType, f.nFrameLength, f.nPayloadLength,
                      f.nWidth, f.nHeight, f.nFrameRate);
        if (m_started) {
            std::fputs(line, stdout);
            return;
        }
        if (!m_spill && m_kept.size() + std::strlen(line) > kKeptInMemory) {
            m_spill.reset(std::tmpfile());  // without one, the lines stay in memory
        }
        if (m_spill) {
            std::fputs(line, m_spill.get());
        } else {
            m_kept += line;
        }
    }
    void Settle(int kind, bool final) {
        if (m_started) return;
        if (!final && (kind == kStreamKindNone || kind == kStreamKindStartCodeAudio)) return;
        std::printf("kind %d\n", kind);
        std::printf(
            "index\ttype\tsubtype\tencode\tframe_length\tpayload_length\twidth\t"
            "height\tframe_rate\n");
        std::fwrite(m_kept.data(), 1, m_kept.size(), stdout);
        m_kept.clear();
        if (m_spill) {
            std::rewind(m_spill.get());
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, m_spill.get())) > 0) {
                std::fwrite(buf, 1, n, stdout);
            }
            m_spill.reset();
        }
        m_started = true;
    }

private:
    unsigned long m_index = 0;
    bool m_started = false;
    std::string m_kept;
    std::unique_ptr<FILE, FileCloser> m_spill;  // the lines beyond kKeptInMemory
};

// Prints each record as the pipeline's parsers deliver it, once the kind of its block is known.
class ProbeObserver : public IFrameRecordObserver {
public:
    ProbeObserver(RecordPrinter& printer, const CFramePipeline& pipeline)
        : m_printer(printer), m_pipeline(pipeline) {}
    void OnRecord(const FRAME_INFO& record) override {
        m_printer.Settle(m_pipeline.StreamKind(), false);
        m_printer.Add(record);
    }

private:
    RecordPrinter& m_printer;
    const CFramePipeline& m_pipeline;
};

// Probing decodes nothing.
class NoPictures : public IPictureSink {
public:
    void OnPicture(const DecodedPicture&) override {}
};

}  // namespace

int CmdProbe(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: lvctl probe FILE\n"
        "Prints the frame records that the player finds in a stream file, one line each; for\n"
        "an elementary stream, TS, Matroska or MP4 file one line: its format, codec, size,\n"
        "rate and video frames.\n"
        "Reading stops with an error after 16 MiB without a stream signature, and\n"
        "after 1 GiB of a device file (such as /dev/zero).\n";
    if (argc >= 1 && IsHelpOption(argv[0])) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (argc != 1 || argv[0][0] == '-') {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // As the player reads a live stream: one 4096-byte block at a time; the file's short last
    // block is fed as it is.
    NoPictures none;
    CFramePipeline pipeline(none);
    pipeline.SetDecoding(false);
    RecordPrinter printer;
    ProbeObserver observer(printer, pipeline);
    pipeline.SetRecordObserver(&observer);
    StreamFileInfo info;
    if (!FeedStreamFile(argv[0], pipeline, "probe", &info)) return kExitFailure;
    if (info.standard) {
        // A standard file has no device records: its stream as libavformat found it.
        std::printf("standard\tformat=%s\tcodec=%s\tsize=%dx%d\tfps=%d\tframes=%llu\n",
                    info.format.c_str(), VideoCodecName(info.codec), info.width, info.height,
                    info.rate, static_cast<unsigned long long>(info.frames));
        return info.frames > 0 && std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    }

    printer.Settle(pipeline.StreamKind(), true);
    if (pipeline.StreamKind() == kStreamKindNone) {
        std::fprintf(stderr, "lvctl probe: no known stream signature in %s\n", argv[0]);
        return kExitFailure;
    }
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace lvctl
