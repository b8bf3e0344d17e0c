// The decoders read their input only within the bytes they are given: each frame is placed so
// that it ends exactly where an unreadable page begins, so one byte read past its end stops the
// test. (The decoding libraries are not instrumented, so the sanitizer alone cannot see it.)
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "player/src/CH264Decoder.h"
#include "player/src/CPictureBuffer.h"
#include "player/src/CXvidDecoder.h"
#include "testsupport/TestMedia.h"

using namespace test_media;

namespace {

// Readable pages followed by one page that cannot be touched.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t bytes) {
        m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        m_size = (bytes + m_page - 1) / m_page * m_page + m_page;
        void* p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        m_base = static_cast<uint8_t*>(p);
        if (mprotect(m_base + m_size - m_page, m_page, PROT_NONE) != 0) {
            munmap(m_base, m_size);
            m_base = nullptr;
        }
    }
    ~GuardedBuffer() {
        if (m_base != nullptr) munmap(m_base, m_size);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool Ok() const { return m_base != nullptr; }
    // Copies the bytes so that their last one is the last readable byte.
    const uint8_t* PlaceAtEnd(const std::vector<uint8_t>& bytes) {
        uint8_t* at = m_base + (m_size - m_page) - bytes.size();
        std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    uint8_t* m_base = nullptr;
    size_t m_size = 0;
    size_t m_page = 0;
};

class CountingSink : public IPictureSink {
public:
    void OnPicture(const DecodedPicture&) override { ++pictures; }
    int pictures = 0;
};

}  // namespace

TEST(DecoderInputBounds, FramesEndingAtAnUnreadablePageDecode) {
    struct Case {
        const char* name;
        Codec codec;
        int width, height;
    } cases[] = {{"MPEG-4", Codec::Mpeg4, 176, 144}, {"H.264", Codec::H264, 176, 144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packets = EncodePackets(c.codec, c.width, c.height, 6, 3);
        ASSERT_EQ(packets.size(), 6u);
        size_t largest = 0;
        for (const auto& p : packets) largest = std::max(largest, p.size());
        GuardedBuffer guarded(largest);
        ASSERT_TRUE(guarded.Ok());

        CPictureBuffer picture;
        CXvidDecoder xvid(picture);
        CH264Decoder h264(picture);
        IVideoDecoder* decoder = nullptr;
        if (c.codec == Codec::Mpeg4) {
            ASSERT_EQ(xvid.Create(false, 0), 0);
            decoder = &xvid;
        } else {
            ASSERT_TRUE(h264.Create());
            decoder = &h264;
        }
        CountingSink sink;
        for (size_t i = 0; i < packets.size(); ++i) {
            const uint8_t* frame = guarded.PlaceAtEnd(packets[i]);
            decoder->DecodeFrame(frame, static_cast<uint32_t>(packets[i].size()), i % 3 == 0, sink);
        }
        EXPECT_EQ(sink.pictures, 6);
    }
}
