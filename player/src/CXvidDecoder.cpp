/*
 * Decodes MPEG-4 part 2 frames through xvidcore and passes finished I420 pictures to a sink.
 * DecodeFrame screens the size a key frame announces, stages a padded copy and runs DecodeOnce on
 * it up to twice. DecodeOnce has xvidcore write into the shared picture buffer and refits that
 * buffer when a new layer is reported, so a size learned in one call governs the output of the
 * next. Without a successful Create, DecodeFrame answers 0.
 */
#include "CXvidDecoder.h"

#include <xvid.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "player/BitstreamSniffer.h"

namespace {

// Every structure is filled for the 1.1.0 interface, which later 1.x releases accept.
constexpr int kXvidVersion = XVID_MAKE_VERSION(1, 1, 0);

// Shorter leftovers after a key frame's headers cannot hold a picture.
constexpr int32_t kMinPictureBytes = 7;

}  // namespace

void CXvidDecoder::HandleDestroyer::operator()(void* h) const {
    xvid_decore(h, XVID_DEC_DESTROY, nullptr, nullptr);
}

CXvidDecoder::CXvidDecoder(CPictureBuffer& picture) : m_picture(picture) {}

CXvidDecoder::~CXvidDecoder() = default;

int CXvidDecoder::Create(bool bOptimised, int nDebug) {
    // The old decoder goes first, so a failed Create leaves none behind and DecodeFrame stays
    // idle.
    Destroy();
    xvid_gbl_init_t init{};
    init.version = kXvidVersion;
    // XVID_CPU_FORCE with no feature flag selects the plain routines.
    init.cpu_flags = bOptimised ? 0u : static_cast<unsigned int>(XVID_CPU_FORCE);
    init.debug = nDebug;
    const int initResult = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    if (initResult < 0) return initResult;

    xvid_dec_create_t create{};
    create.version = kXvidVersion;
    create.width = 0;  // sized from the stream's video object layer
    create.height = 0;
    const int result = xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr);
    if (result == 0) m_handle.reset(create.handle);
    m_bSizeFits = true;
    m_bRefusing = false;
    return result;
}

void CXvidDecoder::Destroy() { m_handle.reset(); }

int CXvidDecoder::DecodeOnce(const uint8_t* pData, int32_t nLength, bool& bPicture) {
    bPicture = false;
    xvid_dec_frame_t frame{};
    frame.version = kXvidVersion;
    // Low delay asks for each picture as soon as it is decoded, not held back for B-frame
    // reordering.
    frame.general = XVID_LOWDELAY;
    frame.bitstream = const_cast<uint8_t*>(pData);
    frame.length = nLength;
    if (m_bSizeFits) {
        frame.output.csp = XVID_CSP_I420;
        // For this colour space xvidcore works out U and V from the first pointer and stride, so
        // the buffer's planes must follow one another in memory.
        frame.output.plane[0] = m_picture.Y();
        frame.output.stride[0] = m_picture.Width();
    } else {
        frame.output.csp = XVID_CSP_NULL;
    }
    xvid_dec_stats_t stats{};
    stats.version = kXvidVersion;
    const int used = xvid_decore(m_handle.get(), XVID_DEC_DECODE, &frame, &stats);
    if (stats.type == XVID_TYPE_VOL) {
        // A new layer: the next pictures are written at its size, if the buffer can hold it.
        m_bSizeFits = m_picture.Fit(stats.data.vol.width, stats.data.vol.height);
    } else if (stats.type > 0 && used > 0 && m_bSizeFits) {
        // Positive types are coded pictures. When the size does not fit, nothing was written out,
        // so there is nothing to report.
        bPicture = true;
    }
    return used;
}

bool CXvidDecoder::StageInput(const uint8_t* pData, uint32_t nLength) {
    const size_t need = size_t{nLength} + kInputPadding;
    if (need > m_nInputCapacity) {
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[need]);
        if (!grown) return false;
        m_input = std::move(grown);
        m_nInputCapacity = need;
    }
    std::memcpy(m_input.get(), pData, nLength);
    // Cleared for every frame, since a longer earlier frame may have left bytes here.
    std::memset(m_input.get() + nLength, 0, kInputPadding);
    return true;
}

int CXvidDecoder::DecodeFrame(const uint8_t* pData, uint32_t nLength, bool bKeyFrame,
                              IPictureSink& sink) {
    m_bLastRefused = false;
    if (!m_handle || pData == nullptr || nLength == 0 ||
        nLength > static_cast<uint32_t>(INT32_MAX) - kInputPadding) {
        return 0;
    }
    if (bKeyFrame) {
        int32_t w = 0;
        int32_t h = 0;
        // A key frame whose size cannot be read leaves the previous verdict standing.
        if (ReadMpeg4PictureSize(pData, nLength, w, h)) {
            m_bRefusing = !m_picture.Limits().Accepts(w, h);
        }
    }
    if (m_bRefusing) {
        m_bLastRefused = true;
        return 0;
    }
    // Decoded from our own padded copy: the caller's frame may end where readable memory does.
    if (!StageInput(pData, nLength)) return 0;
    pData = m_input.get();
    const int32_t length = static_cast<int32_t>(nLength);
    int pictures = 0;
    // Size and pointers are read afresh for each picture because DecodeOnce may have refitted the
    // buffer. The next decode writes to the same planes, so the sink must be finished with them
    // when OnPicture returns.
    auto hand = [&] {
        DecodedPicture picture;
        picture.pY = m_picture.Y();
        picture.pU = m_picture.U();
        picture.pV = m_picture.V();
        picture.nWidth = m_picture.Width();
        picture.nHeight = m_picture.Height();
        sink.OnPicture(picture);
        ++pictures;
    };

    int32_t pos = 0;
    bool bPicture = false;
    if (bKeyFrame) {
        const int used = DecodeOnce(pData, length, bPicture);
        if (used > 0) {
            if (bPicture) hand();
            // If the headers of a 5000-byte key frame use 28 bytes, the second call gets the
            // remaining 4972. If the first call consumed nothing, pos stays 0 and the whole frame
            // is tried again.
            pos = std::min(used, length);
        }
    }
    if (length - pos >= kMinPictureBytes) {
        const int used = DecodeOnce(pData + pos, length - pos, bPicture);
        if (used > 0 && bPicture) hand();
    }
    return pictures;
}
