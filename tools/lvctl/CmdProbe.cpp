// lvctl probe FILE: the frame records that the player's demuxer finds in a stream file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LvctlCommands.h"
#include "player/CInputBlockQueue.h"
#include "player/CStreamDemuxer.h"
#include "player/FRAME_INFO.h"

namespace lvctl {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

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
        m_started = true;
    }

private:
    unsigned long m_index = 0;
    bool m_started = false;
    std::string m_kept;
};

// Feeds every queued block to the demuxer and prints each record it yields.
void Drain(CInputBlockQueue& queue, CStreamDemuxer& demuxer, RecordPrinter& printer) {
    while (queue.HasBlock()) {
        demuxer.Feed(queue.FrontBlock(), queue.FrontSize());
        printer.Settle(demuxer.Kind(), false);
        while (const FRAME_INFO* f = demuxer.NextFrame()) printer.Add(*f);
        queue.ReleaseFront();
    }
}

}  // namespace

int CmdProbe(int argc, char** argv) {
    if (argc != 1 || argv[0][0] == '-') {
        std::fprintf(stderr, "usage: lvctl probe FILE\n");
        return kExitUsage;
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(argv[0], "rb"));
    if (!file) {
        std::fprintf(stderr, "lvctl probe: cannot open %s: %s\n", argv[0], std::strerror(errno));
        return kExitFailure;
    }
    // As the player reads a live stream: through the block queue, one 4096-byte block at a
    // time; the file's short last block is fed as it is.
    CInputBlockQueue queue;
    CStreamDemuxer demuxer;
    std::vector<uint8_t> chunk(CInputBlockQueue::kBlockSize);
    RecordPrinter printer;
    for (;;) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (n > 0 && !queue.Append(chunk.data(), n)) {
            std::fprintf(stderr, "lvctl probe: input queue refused bytes\n");
            return kExitFailure;
        }
        Drain(queue, demuxer, printer);
        if (n < chunk.size()) break;
    }
    if (std::ferror(file.get())) {
        std::fprintf(stderr, "lvctl probe: read error on %s\n", argv[0]);
        return kExitFailure;
    }
    queue.Flush();
    Drain(queue, demuxer, printer);

    printer.Settle(demuxer.Kind(), true);
    if (demuxer.Kind() == kStreamKindNone) {
        std::fprintf(stderr, "lvctl probe: no known stream signature in %s\n", argv[0]);
        return kExitFailure;
    }
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace lvctl
