/*
 * Picks from a WebRTC offer the payload types under which the stream's video and sound can be
 * sent. ChooseOfferCodecs turns away streams other than H.264, then walks the rtpmap lines of each
 * media section, with PayloadOf matching the codec name and FmtpOf finding the parameters of the
 * same payload. A failure is reported as text in problem; missing audio is not a failure.
 */
#include "webrtc/OfferCodecs.h"

#include <gst/sdp/sdp.h>

#include <cstdlib>
#include <cstring>

namespace lvbridge {

namespace {

// The payload type an rtpmap attribute value ("96 H264/90000") names for encoding, or -1.
int PayloadOf(const char* rtpmap, const char* encoding) {
    char* end = nullptr;
    const long pt = std::strtol(rtpmap, &end, 10);
    // RTP payload types have seven bits, hence 0 to 127. In "96 H264/90000" the parse stops at the
    // space after 96.
    if (end == rtpmap || *end != ' ' || pt < 0 || pt > 127) return -1;
    const size_t n = std::strlen(encoding);
    // The slash must follow the name directly, so "H264-SVC/90000" is not taken for H264. It is
    // read only after the name has matched, so the index stays within the string.
    if (g_ascii_strncasecmp(end + 1, encoding, n) != 0 || end[1 + n] != '/') return -1;
    return static_cast<int>(pt);
}

// The fmtp parameters of payload pt in media, or "".
std::string FmtpOf(const GstSDPMedia* media, int pt) {
    // The space ends the number: payload 10 looks for "10 " and does not match the line of payload
    // 102.
    const std::string prefix = std::to_string(pt) + " ";
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
        if (a->key != nullptr && std::strcmp(a->key, "fmtp") == 0 && a->value != nullptr &&
            std::strncmp(a->value, prefix.c_str(), prefix.size()) == 0) {
            return a->value + prefix.size();
        }
    }
    return {};
}

}  // namespace

OfferCodecs ChooseOfferCodecs(const std::string& offerSdp, VideoCodec codec, AudioFormat audio) {
    OfferCodecs out;
    if (codec != VideoCodec::H264) {
        out.problem = codec == VideoCodec::H265 ? "H.265 cannot be sent over WebRTC to this browser"
                      : codec == VideoCodec::Mpeg4 ? "MPEG-4 part 2 cannot be sent over WebRTC"
                                                   : "the stream's codec is not known yet";
        return out;
    }
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(offerSdp.c_str(), &sdp) != GST_SDP_OK || sdp == nullptr) {
        out.problem = "the offer is not SDP";
        return out;
    }
    // Sound is passed on without conversion, so only the stream's own codec will do. Null for
    // other codecs, and then no audio payload is looked for.
    const char* wantAudio = audio.codec == AudioCodec::Alaw    ? "PCMA"
                            : audio.codec == AudioCodec::Mulaw ? "PCMU"
                                                               : nullptr;
    int fallback = -1;
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, m);
        const char* kind = gst_sdp_media_get_media(media);
        if (kind == nullptr) continue;
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
            if (a->key == nullptr || a->value == nullptr || std::strcmp(a->key, "rtpmap") != 0) {
                continue;
            }
            if (std::strcmp(kind, "video") == 0 && out.videoPayload < 0) {
                const int pt = PayloadOf(a->value, "H264");
                if (pt < 0) continue;
                const std::string fmtp = FmtpOf(media, pt);
                // Without this parameter H.264 over RTP means mode 0, so a payload with no fmtp
                // line is passed over too.
                if (fmtp.find("packetization-mode=1") == std::string::npos) continue;
                // The first four digits give the profile and the last two the level, so any level
                // matches. If 102 has 42001f and 106 has 42e01f, 102 becomes the fallback and 106
                // is chosen; with 102 alone, 102 is used.
                if (fmtp.find("profile-level-id=42e0") != std::string::npos) {
                    out.videoPayload = pt;
                } else if (fallback < 0) {
                    fallback = pt;
                }
            } else if (std::strcmp(kind, "audio") == 0 && wantAudio != nullptr &&
                       out.audioPayload < 0) {
                const int pt = PayloadOf(a->value, wantAudio);
                if (pt >= 0) out.audioPayload = pt;
            }
        }
    }
    // The media and attribute pointers die with the message; out holds only numbers by now.
    gst_sdp_message_free(sdp);
    if (out.videoPayload < 0) out.videoPayload = fallback;
    if (out.videoPayload < 0) out.problem = "the offer has no H.264 in packetization mode 1";
    return out;
}

}  // namespace lvbridge
