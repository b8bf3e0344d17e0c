/*
 * Turns routed video frames into a start-code or ZXAV stream on a descriptor it does not close.
 * The first key frame makes Start create the one writer that m_kind names; from then on each frame
 * is packed into m_out and written out whole. The first error is kept in m_error and makes every
 * later OnFrame return false.
 */
#include "tools/lvctl/PrivateStreamOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lvmedia/DateTime.h"
#include "player/DecoderRegistry.h"
#include "tools/lvctl/OutputFile.h"

namespace lvctl {

bool PrivateStreamOutput::Start(const RoutedVideoFrame& key) {
    // The codec is taken from the decoder chosen for this frame, not from nEncodeType alone.
    const DecoderDescriptor* decoder = ChooseDecoder(key.pData, key.nLength, key.nEncodeType);
    const VideoCodec codec = decoder != nullptr ? decoder->codec : VideoCodec::Unknown;
    if (codec == VideoCodec::Unknown) {
        m_error = "the first key frame is of no codec the player knows";
        return false;
    }
    const int width = static_cast<int>(std::max<uint32_t>(8, key.nWidth));
    const int height = static_cast<int>(std::max<uint32_t>(8, key.nHeight));
    const int fps = std::clamp<int32_t>(m_rate, 1, 31);  // the start-code header's rate field
    try {
        if (m_kind == Kind::StartCode) {
            lvmedia::StartCodeStreamWriter::Settings s;
            s.width = width;
            s.height = height;
            s.fps = fps;
            // Any known codec other than H.264 and H.265 gets 0 here, and Mpeg4 in the ZXAV
            // branch.
            s.codecDetail = codec == VideoCodec::H264 ? 1 : codec == VideoCodec::H265 ? 2 : 0;
            m_startCode = std::make_unique<lvmedia::StartCodeStreamWriter>(s);
        } else {
            lvmedia::ZxavStreamWriter::Settings s;
            s.width = width;
            s.height = height;
            s.fps = fps;
            s.encoding = codec == VideoCodec::H264   ? lvmedia::ZxavStreamWriter::Encoding::H264
                         : codec == VideoCodec::H265 ? lvmedia::ZxavStreamWriter::Encoding::H265
                                                     : lvmedia::ZxavStreamWriter::Encoding::Mpeg4;
            m_zxav = std::make_unique<lvmedia::ZxavStreamWriter>(s);
        }
    } catch (const std::exception& e) {
        m_error = e.what();
        return false;
    }
    return true;
}

bool PrivateStreamOutput::OnFrame(const RoutedVideoFrame& frame) {
    if (Failed()) return false;
    if (!m_startCode && !m_zxav) {
        if (!frame.bKeyFrame) {
            ++m_skipped;
            // True keeps the source going: frames ahead of the first key frame are counted, not
            // treated as errors.
            return true;
        }
        if (!Start(frame)) return false;
    }
    const int fps = std::clamp<int32_t>(m_rate, 1, 31);
    // Whole seconds by integer division: at rate 25, frames 0 to 24 carry second 0 and frame 25
    // carries second 1.
    const lvmedia::DateTime when = lvmedia::AddSeconds(lvmedia::DateTime{2026, 1, 1, 0, 0, 0},
                                                       static_cast<int>(m_frames / fps));
    m_out.clear();
    const bool ok =
        m_startCode
            ? m_startCode->WriteVideo(frame.pData, frame.nLength, frame.bKeyFrame, when, m_out)
            : m_zxav->WriteVideo(frame.pData, frame.nLength, frame.bKeyFrame, when, m_out);
    if (!ok) {
        m_error = "a frame of " + std::to_string(frame.nLength) + " bytes does not fit the format";
        return false;
    }
    // No abandon flag is passed, so on a full non-blocking descriptor this waits until the reader
    // makes room.
    if (!WriteFully(m_fd, m_out.data(), m_out.size())) {
        m_error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    ++m_frames;
    return true;
}

}  // namespace lvctl
