/*
 * Routes each frame to a decoder held in one slot per registry row. A key frame selects the
 * decoder and leaves it in m_pCurrent for the frames that follow. That pointer is borrowed from a
 * slot, so it must be cleared before the slot's decoder is destroyed.
 */
#include "CFrameDecoder.h"

namespace {

// A separate load and store loses no counts only while a single thread writes; readers on other
// threads still see whole values.
void Add(std::atomic<uint64_t>& counter, uint64_t n) {
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

class DiscardingSink : public IPictureSink {
public:
    void OnPicture(const DecodedPicture&) override {}
};

}  // namespace

CFrameDecoder::CFrameDecoder(const DecodeSettings& settings) : m_settings(settings) {
    size_t count = 0;
    const DecoderDescriptor* rows = DecoderTable(count);
    m_slots.reserve(count);
    for (size_t i = 0; i < count; ++i) m_slots.push_back(Slot{&rows[i], nullptr, false});
}

CFrameDecoder::~CFrameDecoder() = default;

int CFrameDecoder::Prepare() {
    int first = 0;
    for (Slot& s : m_slots) {
        if (s.tried) continue;
        int result = 0;
        s.decoder = s.row->Create(m_settings, &result);
        s.tried = true;
        // A missing decoder that reported 0 becomes -1, so that 0 keeps meaning that no creation
        // failed in this call.
        if (!s.decoder && first == 0) first = result != 0 ? result : -1;
    }
    return first;
}

IVideoDecoder* CFrameDecoder::DecoderFor(const DecoderDescriptor& row) {
    for (Slot& s : m_slots) {
        if (s.row != &row) continue;
        if (!s.tried) {
            s.decoder = row.Create(m_settings, nullptr);
            // Set even when creation failed, so later key frames do not try again until Release
            // clears it.
            s.tried = true;
        }
        return s.decoder.get();
    }
    return nullptr;
}

int CFrameDecoder::Decode(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                          uint32_t nEncodeHint, IPictureSink& sink) {
    if (pData == nullptr || nLength == 0) return 0;
    int pictures = 0;
    if (bKeyFrame) {
        const DecoderDescriptor* row = ChooseDecoder(pData, nLength, nEncodeHint);
        IVideoDecoder* next = row != nullptr ? DecoderFor(*row) : nullptr;
        // Flushed before the switch, so the old decoder's pictures reach the sink ahead of the new
        // one's. This also happens when no decoder takes the key frame; the frames after it are
        // then refused until another key frame finds one.
        if (next != m_pCurrent && m_pCurrent != nullptr) pictures += m_pCurrent->Flush(sink);
        m_pCurrent = next;
        m_pCurrentRow = next != nullptr ? row : nullptr;
    }
    if (m_pCurrent == nullptr || !m_pCurrent->IsReady()) {
        Add(m_nFramesRefused, 1);
        // The count can be above zero even for a refused frame, because of the flush above.
        Add(m_nPictures, static_cast<uint64_t>(pictures));
        return pictures;
    }
    pictures += m_pCurrent->DecodeFrame(pData, nLength, bKeyFrame, sink);
    Add(m_pCurrent->LastFrameRefused() ? m_nFramesRefused : m_nFramesDecoded, 1);
    Add(m_nPictures, static_cast<uint64_t>(pictures));
    return pictures;
}

int CFrameDecoder::Flush(IPictureSink& sink) {
    if (m_pCurrent == nullptr) return 0;
    const int pictures = m_pCurrent->Flush(sink);
    Add(m_nPictures, static_cast<uint64_t>(pictures));
    return pictures;
}

void CFrameDecoder::Reset() {
    if (m_pCurrent != nullptr) {
        DiscardingSink discard;
        m_pCurrent->Flush(discard);
    }
    m_pCurrent = nullptr;
    m_pCurrentRow = nullptr;
}

void CFrameDecoder::Release() {
    m_pCurrent = nullptr;
    m_pCurrentRow = nullptr;
    for (Slot& s : m_slots) {
        s.decoder.reset();
        s.tried = false;
    }
}
