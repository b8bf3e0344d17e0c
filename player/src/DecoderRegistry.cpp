/*
 * Ranks the known codecs for a piece of stream and builds the decoder that goes with the winner.
 * ChooseDecoder runs the probe of each kDecoders row, which adds a small hint bonus to a score
 * taken from the bytes, and returns the row with the highest total. The caller then uses the
 * create function held in that row: H.264 and H.265 share the libav wrapper, MPEG-4 gets the xvid
 * one. FindDecoder reaches the same rows by name. The table is constant, so choosing keeps no
 * state between calls.
 */
#include "player/DecoderRegistry.h"

#include <cstring>

#include "player/FRAME_INFO.h"
#include "CLibavVideoDecoder.h"
#include "CPictureBuffer.h"
#include "CXvidDecoder.h"

namespace {

// What the encode type adds to a probe: enough to decide between codecs that the bytes leave
// level, never enough to outweigh a unit that the bytes show. Encode type 4 is what the private
// start-code format writes for every codec, so it counts for less.
constexpr int kHintBonus = 5;
// With equal byte scores this still tips the choice to H.264, but a lead of 3 or more for another
// codec stands, where kHintBonus would overturn a lead of up to 4.
constexpr int kWeakHintBonus = 2;

int HintBonus(VideoCodec codec, const uint8_t* p, size_t n, uint32_t hint) {
    // Without bytes the hint adds nothing, so it cannot by itself lift a row above the 0 that
    // ChooseDecoder starts from.
    if (p == nullptr || n == 0) return 0;
    switch (hint) {
        case kEncodeMpeg4:
            return codec == VideoCodec::Mpeg4 ? kHintBonus : 0;
        case kEncodeH264:
            return codec == VideoCodec::H264 ? kHintBonus : 0;
        case kEncodeH264Private:
            return codec == VideoCodec::H264 ? kWeakHintBonus : 0;
        default:
            // No hint value favours H.265, so ProbeH265 ranks on its byte score alone.
            return 0;
    }
}

int ProbeH264(const uint8_t* p, size_t n, uint32_t hint) {
    return ScoreH264(p, n) + HintBonus(VideoCodec::H264, p, n, hint);
}
int ProbeH265(const uint8_t* p, size_t n, uint32_t hint) {
    return ScoreH265(p, n) + HintBonus(VideoCodec::H265, p, n, hint);
}
int ProbeMpeg4(const uint8_t* p, size_t n, uint32_t hint) {
    return ScoreMpeg4(p, n) + HintBonus(VideoCodec::Mpeg4, p, n, hint);
}

// One instantiation per codec gives a plain function whose address fits the table. Success is 0 in
// *pResult and failure is -1 with a null pointer; pResult may be null.
template <VideoCodec C>
std::unique_ptr<IVideoDecoder> CreateLibav(const DecodeSettings& settings, int* pResult) {
    auto decoder = std::make_unique<CLibavVideoDecoder>(C, settings);
    if (!decoder->Create()) {
        if (pResult) *pResult = -1;
        return nullptr;
    }
    if (pResult) *pResult = 0;
    return decoder;
}

// xvidcore writes into a picture buffer; this one owns it.
class OwningXvidDecoder : public IVideoDecoder {
public:
    // The limits go into the picture buffer at construction, so they are in place before Create or
    // the first DecodeFrame.
    explicit OwningXvidDecoder(const DecodeSettings& settings) { m_picture.SetLimits(settings); }
    int Create() { return m_xvid.Create(false, 0); }
    bool IsReady() const override { return m_xvid.IsReady(); }
    int DecodeFrame(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                    IPictureSink& sink) override {
        return m_xvid.DecodeFrame(pData, nLength, bKeyFrame, sink);
    }
    bool LastFrameRefused() const override { return m_xvid.LastFrameRefused(); }

private:
    CPictureBuffer m_picture;
    // Must stay declared after m_picture: members are built in declaration order and destroyed in
    // reverse, so the buffer that m_xvid is given outlives it.
    CXvidDecoder m_xvid{m_picture};
};

std::unique_ptr<IVideoDecoder> CreateXvid(const DecodeSettings& settings, int* pResult) {
    auto decoder = std::make_unique<OwningXvidDecoder>(settings);
    const int result = decoder->Create();
    // Unlike CreateLibav, this passes the decoder's own result code on; anything but 0 also means
    // a null return.
    if (pResult) *pResult = result;
    if (result != 0) return nullptr;
    return decoder;
}

const DecoderDescriptor kDecoders[] = {
    {"h264", VideoCodec::H264, ProbeH264, CreateLibav<VideoCodec::H264>},
    {"h265", VideoCodec::H265, ProbeH265, CreateLibav<VideoCodec::H265>},
    {"mpeg4", VideoCodec::Mpeg4, ProbeMpeg4, CreateXvid},
};

}  // namespace

const DecoderDescriptor* DecoderTable(size_t& nCount) {
    nCount = sizeof(kDecoders) / sizeof(kDecoders[0]);
    return kDecoders;
}

const DecoderDescriptor* ChooseDecoder(const uint8_t* pData, size_t nLength, uint32_t nEncodeHint) {
    const DecoderDescriptor* best = nullptr;
    int bestScore = 0;
    for (const DecoderDescriptor& d : kDecoders) {
        const int score = d.Probe(pData, nLength, nEncodeHint);
        // Strictly greater, so on a tie the earlier row wins, h264 before h265 before mpeg4, and
        // reordering the table changes the choice. When no total is above 0 the answer is null.
        if (score > bestScore) {
            best = &d;
            bestScore = score;
        }
    }
    return best;
}

const DecoderDescriptor* FindDecoder(const char* pName) {
    if (pName == nullptr) return nullptr;
    for (const DecoderDescriptor& d : kDecoders) {
        // The match is exact and case-sensitive. The pointer refers to the static table, so it
        // stays valid and must not be freed.
        if (std::strcmp(d.pName, pName) == 0) return &d;
    }
    return nullptr;
}
