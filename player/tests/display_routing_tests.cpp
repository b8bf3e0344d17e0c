#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/CFrameRouter.h"

namespace {

RoutedFrame Video(uint32_t subtype, uint32_t w = 352, uint32_t h = 288, int64_t rate = 25,
                  uint32_t encode = 4) {
    RoutedFrame f;
    f.nFrameLength = 1000;
    f.nPayloadLength = 980;
    f.nType = 1;
    f.nSubType = subtype;
    f.nEncodeType = encode;
    f.nFrameRate = rate;
    f.nWidth = w;
    f.nHeight = h;
    return f;
}
RoutedFrame I(uint32_t w = 352, uint32_t h = 288, int64_t rate = 25) {
    return Video(0, w, h, rate);
}
RoutedFrame P() { return Video(1); }
RoutedFrame B() { return Video(2); }
RoutedFrame Damaged() {
    RoutedFrame f = P();
    f.nPayloadLength = 0;
    return f;
}
RoutedFrame Other(uint32_t type) {
    RoutedFrame f = P();
    f.nType = type;
    return f;
}

// Routes a sequence of frames the way the parse thread does (a rebuild adopts the frame's rate)
// and writes one letter per frame: K key frame queued, F other frame queued, - not queued;
// a rebuild is marked with its rate in brackets.
std::string Trace(CFrameRouter& router, const std::vector<RoutedFrame>& frames, int32_t& rate,
                  bool inputFull = false) {
    std::string out;
    for (const auto& f : frames) {
        const FrameRoute r = router.Route(f, rate, inputFull);
        if (r.bRebuild) {
            rate = r.nRate;
            out += "[" + std::to_string(rate) + "]";
        }
        out += !r.bPush ? '-' : (r.bKeyFrame ? 'K' : 'F');
    }
    return out;
}

TEST(FrameRouting, DamagedFrameStopsPFramesUntilTheNextIFrame) {
    CFrameRouter router;
    int32_t rate = 0;
    EXPECT_EQ(Trace(router, {P(), I(), P(), B(), Damaged(), P(), B(), P(), I(), P()}, rate),
              "-[25]KFF----KF");
    // A damaged I-frame counts as damaged, not as an I-frame.
    RoutedFrame damagedI = I();
    damagedI.nPayloadLength = 0;
    EXPECT_EQ(Trace(router, {damagedI, P()}, rate), "--");
    EXPECT_FALSE(router.IsAccepting());
}

TEST(FrameRouting, TheAnnouncedSizeIsOnlyAHint) {
    // The headers cannot announce 4K (width / 8 in one byte) and may announce anything: the
    // decoders judge the size from the bitstream, so every announced size is routed alike.
    struct Case {
        uint32_t w, h;
    };
    const Case cases[] = {{704, 576}, {720, 480}, {1920, 1080}, {0, 0}, {2040, 2040}, {8, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        CFrameRouter router;
        int32_t rate = 0;
        EXPECT_EQ(Trace(router, {I(c.w, c.h), P(), B()}, rate), "[25]KFF");
    }
}

TEST(FrameRouting, EmptyWellFormedRecordsKeepTheVideoGoing) {
    // An empty text, information or audio record is well formed: P-frames after it still go on.
    // Only a damaged video frame stops them.
    CFrameRouter router;
    int32_t rate = 0;
    RoutedFrame emptyText = Other(3);
    emptyText.nSubType = 5;
    emptyText.nPayloadLength = 0;
    RoutedFrame emptyInfo = Other(3);
    emptyInfo.nSubType = 6;
    emptyInfo.nPayloadLength = 0;
    RoutedFrame emptyAudio = Other(2);
    emptyAudio.nPayloadLength = 0;
    RoutedFrame damagedAudio = Other(2);
    damagedAudio.nPayloadLength = 0;
    damagedAudio.bDamaged = true;
    EXPECT_EQ(
        Trace(router, {I(), emptyInfo, P(), emptyText, P(), emptyAudio, damagedAudio, P()}, rate),
        "[25]K-F-F--F");
    EXPECT_TRUE(router.IsAccepting());
    // A video frame marked damaged, or a video frame without payload, stops them.
    RoutedFrame damagedP = P();
    damagedP.bDamaged = true;
    EXPECT_EQ(Trace(router, {damagedP, P(), I(), Damaged(), P()}, rate), "--K--");
    // An I-frame that breaks a rule is damaged, not a key frame.
    RoutedFrame damagedI = I();
    damagedI.bDamaged = true;
    EXPECT_EQ(Trace(router, {I(), damagedI, P()}, rate), "K--");
}

TEST(FrameRouting, RateChangesRebuildAndRatesAreBounded) {
    CFrameRouter router;
    int32_t rate = 0;
    EXPECT_EQ(
        Trace(router, {I(352, 288, 25), P(), I(352, 288, 25), P(), I(352, 288, 12), P()}, rate),
        "[25]KFKF[12]KF");
    EXPECT_EQ(rate, 12);
    // Above 100 counts as 100, so a second such frame does not rebuild again.
    EXPECT_EQ(Trace(router, {I(352, 288, 250), I(352, 288, 101), I(352, 288, 100)}, rate),
              "[100]KKK");
    // A rate of 0 (or below) removes the display; every I-frame then asks to rebuild, so the
    // first one announcing a rate brings the display back.
    EXPECT_EQ(Trace(router, {I(352, 288, 0), P(), I(352, 288, -3), I(352, 288, 5)}, rate),
              "[0]KF[0]K[5]K");
}

TEST(FrameRouting, FullInputDropsPAndBFramesButNotIFrames) {
    CFrameRouter router;
    int32_t rate = 0;
    EXPECT_EQ(Trace(router, {I(), P(), B()}, rate, true), "[25]K--");
    EXPECT_EQ(Trace(router, {P(), B()}, rate, false), "FF");
}

TEST(FrameRouting, AudioDataAndEmptyRecordsAreIgnored) {
    CFrameRouter router;
    int32_t rate = 0;
    RoutedFrame empty = I();
    empty.nFrameLength = 0;
    EXPECT_EQ(Trace(router, {empty, P()}, rate), "--");  // an empty record is not an I-frame
    EXPECT_EQ(Trace(router, {I(), Other(2), Other(3), P()}, rate), "[25]K--F");
    // A record with frame length 0 is skipped without touching the accepting flag.
    RoutedFrame emptyDamaged = P();
    emptyDamaged.nFrameLength = 0;
    emptyDamaged.nPayloadLength = 0;
    EXPECT_EQ(Trace(router, {emptyDamaged, P()}, rate), "-F");
    // Codec follows every I-frame.
    RoutedFrame mpeg4 = I();
    mpeg4.nEncodeType = 1;
    router.Route(mpeg4, rate, false);
    EXPECT_EQ(router.Codec(), 1u);
}

}  // namespace
