/*
 * Adapts the handle-based H.264 calls to the decoder interface. Create opens the handle,
 * DecodeFrame sends it one access unit and forwards the finished picture to the sink, and Destroy
 * undoes both steps of Create.
 */
#include "player/H264Decoder.h"

CH264Decoder::CH264Decoder(CPictureBuffer& picture) : m_picture(picture) {}

CH264Decoder::~CH264Decoder() { Destroy(); }

bool CH264Decoder::Create() {
    Destroy();
    H264_Dec_Init(0);
    m_bInitialised = true;
    const H264_DEC_PARAM param{kPictureDefaultWidth, kPictureDefaultHeight};
    m_hDecoder.reset(H264_Dec_Open(&param));
    return m_hDecoder != nullptr;
}

void CH264Decoder::Destroy() {
    // The handle closes before the library is torn down. The flag is tested separately because a
    // failed open still leaves the set-up to undo.
    m_hDecoder.reset();
    if (m_bInitialised) {
        H264_Dec_DeInit(0);
        m_bInitialised = false;
    }
}

int CH264Decoder::DecodeFrame(const uint8_t* pData, uint32_t nLength, bool /*bKeyFrame*/,
                              IPictureSink& sink) {
    if (!m_hDecoder || pData == nullptr || nLength == 0 ||
        nLength > static_cast<uint32_t>(INT32_MAX)) {
        return 0;
    }
    const H264_DEC_INPUT input{pData, static_cast<int32_t>(nLength), {1, 1, 0, 0}};
    H264_DEC_OUTPUT output{m_picture.Y(), m_picture.U(), m_picture.V(), 0, 0};
    if (H264_Dec_Decode(m_hDecoder.get(), &input, &output) <= 0) return 0;
    DecodedPicture picture;
    picture.pY = output.pY;
    picture.pU = output.pU;
    picture.pV = output.pV;
    picture.nWidth = output.nWidth;
    picture.nHeight = output.nHeight;
    // Strides stay 0, meaning packed rows.
    sink.OnPicture(picture);
    return 1;
}
