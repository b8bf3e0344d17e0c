#include "player/BitstreamSniffer.h"

#include <algorithm>
#include <iterator>

#include "BitReader.h"
#include "Mpeg4VolReader.h"

namespace {

// Parameter sets are copied out of their NAL unit (without emulation prevention bytes) into a
// buffer this large; everything up to the picture size fits in far fewer bytes.
constexpr size_t kMaxRbspBytes = 1024;

// Calls f(offset of the first byte after 00 00 01) for every start code in p[0, n).
template <typename F>
void ForEachStartCode(const uint8_t* p, size_t n, F&& f) {
    n = std::min(n, kSniffBytes);
    for (size_t i = 0; i + 3 <= n;) {
        if (p[i + 2] > 1) {
            i += 3;
        } else if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (!f(i + 3)) return;
            i += 3;
        } else {
            ++i;
        }
    }
}

int Clamp(int score) { return std::max(0, std::min(100, score)); }

// Weights: a unit only this codec has counts most; a unit that the codec forbids counts against.
constexpr int kAgainst = -30;

int H264UnitScore(const uint8_t* p, size_t left) {
    if (left < 1) return 0;
    const uint8_t b = p[0];
    if ((b & 0x80) != 0) return kAgainst;
    const int type = b & 0x1F;
    const int ref = (b >> 5) & 3;
    switch (type) {
        case 7: {  // sequence parameter set: a profile H.264 defines
            if (ref == 0 || left < 2) return 5;
            static const uint8_t kProfiles[] = {66, 77, 88,  100, 110, 122, 244, 44,
                                                83, 86, 118, 128, 138, 139, 134, 135};
            return std::find(std::begin(kProfiles), std::end(kProfiles), p[1]) !=
                           std::end(kProfiles)
                       ? 40
                       : 5;
        }
        case 8:
            return ref != 0 ? 20 : 2;
        case 5:
            return ref != 0 ? 25 : kAgainst;  // an IDR picture is always a reference
        case 1:
            return 10;
        case 6:
        case 9:
            return ref == 0 ? 5 : kAgainst;  // SEI and delimiters are never references
        default:
            return (type == 0 || type > 23) ? kAgainst : 2;
    }
}

int H265UnitScore(const uint8_t* p, size_t left) {
    if (left < 2) return 0;
    if ((p[0] & 0x80) != 0) return kAgainst;
    const int type = (p[0] >> 1) & 0x3F;
    const int layer = ((p[0] & 1) << 5) | (p[1] >> 3);
    const int tid = p[1] & 7;
    if (layer != 0 || tid == 0) return kAgainst;
    if (type == 32) return 40;  // video parameter set
    if (type == 33) return 30;
    if (type == 34) return 20;
    if (type >= 16 && type <= 21) return 25;  // random access pictures
    if (type <= 9) return 10;
    if (type == 35 || type == 39 || type == 40) return 5;
    return kAgainst;
}

int Mpeg4UnitScore(const uint8_t* p, size_t left) {
    if (left < 1) return 0;
    const uint8_t c = p[0];
    if (c >= 0x20 && c <= 0x2F) return 40;  // video object layer
    if (c == 0xB0) return 30;               // visual object sequence
    if (c == 0xB5 || c == 0xB6) return 20;  // visual object, video object plane
    if (c == 0xB3) return 10;               // group of planes
    // A video object code alone says little: H.265 slice headers (00 01, 02 01) look alike.
    if (c <= 0x1F) return 3;
    if (c == 0xB1 || c == 0xB2) return 2;  // end of sequence, user data
    return kAgainst;
}

template <typename UnitScore>
int Score(const uint8_t* p, size_t n, UnitScore unit) {
    if (p == nullptr) return 0;
    const size_t end = std::min(n, kSniffBytes);
    int score = 0;
    ForEachStartCode(p, end, [&](size_t at) {
        score += unit(p + at, end - at);
        // Far past any doubt either way: stop looking.
        return score > -200 && score < 200;
    });
    return Clamp(score);
}

// Copies the unit starting at p (its header included) up to the next start code or kMaxRbspBytes
// into out, without emulation prevention bytes. Answers the bytes written.
size_t UnitToRbsp(const uint8_t* p, size_t left, uint8_t* out) {
    size_t o = 0;
    int zeros = 0;
    for (size_t i = 0; i < left && o < kMaxRbspBytes; ++i) {
        const uint8_t b = p[i];
        if (zeros >= 2 && b <= 1) break;  // the next start code (or a damaged unit) ends it
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out[o++] = b;
    }
    return o;
}

void SkipH264ScalingList(BitReader& r, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && r.Ok(); ++j) {
        if (next != 0) next = (last + r.Se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool ParseH264Sps(const uint8_t* rbsp, size_t n, int32_t& w, int32_t& h) {
    BitReader r(rbsp + 1, n - 1);  // after the NAL header
    const uint32_t profile = r.Read(8);
    r.Skip(16);  // constraint flags, level
    r.Ue();      // seq_parameter_set_id
    uint32_t chroma = 1;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
        profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
        profile == 139 || profile == 134 || profile == 135) {
        chroma = r.Ue();
        if (chroma > 3) return false;
        if (chroma == 3) r.Skip(1);
        r.Ue();
        r.Ue();     // bit depths
        r.Skip(1);  // qpprime_y_zero_transform_bypass_flag
        if (r.Read(1) != 0) {
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists && r.Ok(); ++i) {
                if (r.Read(1) != 0) SkipH264ScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    r.Ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = r.Ue();
    if (pocType == 0) {
        r.Ue();
    } else if (pocType == 1) {
        r.Skip(1);
        r.Se();
        r.Se();
        const uint32_t cycle = r.Ue();
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && r.Ok(); ++i) r.Se();
    } else if (pocType != 2) {
        return false;
    }
    r.Ue();     // max_num_ref_frames
    r.Skip(1);  // gaps_in_frame_num_value_allowed_flag
    const uint32_t mbsW = r.Ue() + 1;
    const uint32_t mapH = r.Ue() + 1;
    const uint32_t frameOnly = r.Read(1);
    if (frameOnly == 0) r.Skip(1);
    r.Skip(1);  // direct_8x8_inference_flag
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (r.Read(1) != 0) {
        cl = r.Ue();
        cr = r.Ue();
        ct = r.Ue();
        cb = r.Ue();
    }
    if (!r.Ok() || mbsW > 1024 || mapH > 1024) return false;
    const int64_t codedW = int64_t{mbsW} * 16;
    const int64_t codedH = int64_t{mapH} * 16 * (2 - frameOnly);
    const int64_t unitX = (chroma == 1 || chroma == 2) ? 2 : 1;
    const int64_t unitY = (chroma == 1 ? 2 : 1) * (2 - int64_t{frameOnly});
    const int64_t outW = codedW - unitX * (int64_t{cl} + cr);
    const int64_t outH = codedH - unitY * (int64_t{ct} + cb);
    // A crop that eats the picture leaves the coded size as what it costs.
    w = static_cast<int32_t>(outW > 0 ? outW : codedW);
    h = static_cast<int32_t>(outH > 0 ? outH : codedH);
    return true;
}

bool ParseH265Sps(const uint8_t* rbsp, size_t n, int32_t& w, int32_t& h) {
    if (n < 3) return false;
    BitReader r(rbsp + 2, n - 2);  // after the two-byte NAL header
    r.Skip(4);                     // sps_video_parameter_set_id
    const uint32_t subLayers = r.Read(3);
    r.Skip(1);
    if (subLayers > 6) return false;
    r.Skip(88 + 8);  // general profile, tier and level
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = r.Read(1) != 0;
        levelPresent[i] = r.Read(1) != 0;
    }
    if (subLayers > 0) r.Skip(2 * (8 - subLayers));
    for (uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) r.Skip(88);
        if (levelPresent[i]) r.Skip(8);
    }
    r.Ue();  // sps_seq_parameter_set_id
    const uint32_t chroma = r.Ue();
    if (chroma > 3) return false;
    if (chroma == 3) r.Skip(1);
    const uint32_t codedW = r.Ue();
    const uint32_t codedH = r.Ue();
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (r.Read(1) != 0) {
        cl = r.Ue();
        cr = r.Ue();
        ct = r.Ue();
        cb = r.Ue();
    }
    if (!r.Ok() || codedW == 0 || codedH == 0 || codedW > 65536 || codedH > 65536) return false;
    const int64_t unitX = (chroma == 1 || chroma == 2) ? 2 : 1;
    const int64_t unitY = chroma == 1 ? 2 : 1;
    const int64_t outW = int64_t{codedW} - unitX * (int64_t{cl} + cr);
    const int64_t outH = int64_t{codedH} - unitY * (int64_t{ct} + cb);
    w = static_cast<int32_t>(outW > 0 ? outW : codedW);
    h = static_cast<int32_t>(outH > 0 ? outH : codedH);
    return true;
}

template <typename IsSps, typename Parse>
bool FindAndParseSps(const uint8_t* p, size_t n, IsSps isSps, Parse parse, int32_t& w, int32_t& h) {
    if (p == nullptr) return false;
    const size_t end = std::min(n, kSniffBytes);
    bool found = false;
    ForEachStartCode(p, end, [&](size_t at) {
        if (!isSps(p + at, end - at)) return true;
        uint8_t rbsp[kMaxRbspBytes];
        const size_t len = UnitToRbsp(p + at, end - at, rbsp);
        int32_t pw = 0, ph = 0;
        if (len > 2 && parse(rbsp, len, pw, ph)) {
            w = pw;
            h = ph;
            found = true;
        }
        return false;  // the first parameter set decides
    });
    return found;
}

}  // namespace

const char* VideoCodecName(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264:
            return "h264";
        case VideoCodec::H265:
            return "h265";
        case VideoCodec::Mpeg4:
            return "mpeg4";
        default:
            return "unknown";
    }
}

int ScoreH264(const uint8_t* p, size_t n) { return Score(p, n, H264UnitScore); }
int ScoreH265(const uint8_t* p, size_t n) { return Score(p, n, H265UnitScore); }
int ScoreMpeg4(const uint8_t* p, size_t n) { return Score(p, n, Mpeg4UnitScore); }

bool ReadH264PictureSize(const uint8_t* p, size_t n, int32_t& w, int32_t& h) {
    return FindAndParseSps(
        p, n,
        [](const uint8_t* u, size_t left) {
            return left >= 4 && (u[0] & 0x9F) == 0x07 && (u[0] & 0x60) != 0;
        },
        ParseH264Sps, w, h);
}

bool ReadH265PictureSize(const uint8_t* p, size_t n, int32_t& w, int32_t& h) {
    return FindAndParseSps(
        p, n,
        [](const uint8_t* u, size_t left) {
            return left >= 16 && ((u[0] >> 1) & 0x3F) == 33 && (u[0] & 0x81) == 0 &&
                   (u[1] >> 3) == 0;
        },
        ParseH265Sps, w, h);
}

bool ReadMpeg4PictureSize(const uint8_t* p, size_t n, int32_t& w, int32_t& h) {
    if (p == nullptr) return false;
    Mpeg4VolInfo info;
    if (!ReadVideoObjectLayer(p, std::min(n, kSniffBytes), info)) return false;
    if (info.nWidth == 0 || info.nHeight == 0) return false;
    w = static_cast<int32_t>(info.nWidth);
    h = static_cast<int32_t>(info.nHeight);
    return true;
}
