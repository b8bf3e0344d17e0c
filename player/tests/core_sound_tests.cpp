// A player's sound: the samples its audio sink receives are the stream's audio as ffmpeg decodes
// it, nothing is decoded without a sink, and a sink taken away is never called again.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/AudioSink.h"
#include "player/CFrameSource.h"
#include "player/HeadlessVideoWindow.h"
#include "player/PlayerInstance.h"
#include "player/tests/core_test_streams.h"
#include "testsupport/TestMedia.h"

namespace {

using coretest::FeedInPieces;
using coretest::WaitFor;
using test_media::Bytes;

// Keeps every sample it is given, as the little-endian bytes a sound device would take.
class CollectingSink : public IAudioSink {
public:
    void OnAudio(const int16_t* samples, size_t count, uint32_t rate, uint32_t channels) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bDetached) ++m_nCallsAfterDetach;
        ++m_nCalls;
        m_nRate = rate;
        m_nChannels = channels;
        for (size_t i = 0; i < count; ++i) {
            const auto v = static_cast<uint16_t>(samples[i]);
            m_bytes.push_back(static_cast<uint8_t>(v & 0xFF));
            m_bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    void MarkDetached() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDetached = true;
    }
    size_t Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nCalls;
    }
    size_t CallsAfterDetach() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nCallsAfterDetach;
    }
    Bytes TakeBytes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    uint32_t Rate() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nRate;
    }
    uint32_t Channels() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nChannels;
    }

private:
    mutable std::mutex m_mutex;
    Bytes m_bytes;
    size_t m_nCalls = 0;
    size_t m_nCallsAfterDetach = 0;
    bool m_bDetached = false;
    uint32_t m_nRate = 0;
    uint32_t m_nChannels = 0;
};

// The audio payloads of a stream, as its records carry them (the player's parse alone).
class PayloadCollector : public IFrameSink {
public:
    void OnRecord(const FRAME_INFO& record) override {
        if (record.nType != kFrameTypeAudio || record.nPayloadLength == 0) return;
        payloads.insert(payloads.end(), record.pPayload, record.pPayload + record.nPayloadLength);
        ++records;
    }
    bool OnFrame(const RoutedVideoFrame&) override { return true; }
    Bytes payloads;
    size_t records = 0;
};

std::vector<uint8_t> StreamWithSound(lvmedia::StreamFormat format, int frames) {
    return coretest::MakeStream(lvmedia::Codec::H264, format, 176, 144, 25, frames, 25, true);
}

TEST(PlayerSound, TheSinkGetsTheStreamsAudioAsFfmpegDecodesIt) {
    if (!test_media::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char* name;
        lvmedia::StreamFormat format;
    };
    const Case cases[] = {
        {"start-code stream", lvmedia::StreamFormat::StartCode},
        {"ZXAV stream", lvmedia::StreamFormat::Zxav},
    };
    constexpr int kFrames = 40;
    test_media::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stream = StreamWithSound(c.format, kFrames);
        PayloadCollector sent;
        CFrameSource source;
        source.Feed(stream.data(), stream.size(), false, sent);
        ASSERT_GE(sent.records, static_cast<size_t>(kFrames - 1));

        HeadlessVideoWindow window(176, 144);
        auto player = Player_CreateInstance();
        CollectingSink sink;
        player->SetAudioSink(&sink);
        ASSERT_EQ(player->Open(&window, 0), 0);
        FeedInPieces(*player, stream);
        // Each sample of A-law is one byte, two once decoded.
        ASSERT_TRUE(WaitFor([&] { return sink.TakeBytes().size() >= sent.payloads.size() * 2; },
                            20000))
            << sink.TakeBytes().size() << " of " << sent.payloads.size() * 2;
        player->SetAudioSink(nullptr);
        EXPECT_EQ(player->Close(), 0);
        EXPECT_EQ(player->AudioRecordsRefused(), 0u);
        EXPECT_EQ(player->AudioRecordsPlayed(), sent.records);
        EXPECT_EQ(sink.Rate(), 8000u);
        EXPECT_EQ(sink.Channels(), 1u);

        const std::string raw = dir.File("sent.alaw");
        ASSERT_TRUE(test_media::WriteFile(raw, sent.payloads));
        Bytes md5;
        ASSERT_TRUE(test_media::RunFfmpeg(
            {"-f", "alaw", "-ar", "8000", "-ac", "1", "-i", raw, "-f", "md5", "-"}, &md5));
        const Bytes got = sink.TakeBytes();
        EXPECT_EQ(std::string(md5.begin(), md5.end()),
                  "MD5=" + test_media::Md5Hex(got.data(), got.size()) + "\n");
    }
}

// Muted (no sink) the audio is not even decoded; a sink set mid-stream is fed from there on,
// survives a close and a new open, and once taken away is never called again, though the
// stream goes on.
TEST(PlayerSound, ASinkIsFedOnlyWhileItIsSet) {
    const std::vector<uint8_t> stream = StreamWithSound(lvmedia::StreamFormat::StartCode, 75);
    HeadlessVideoWindow window(176, 144);
    auto player = Player_CreateInstance();
    ASSERT_EQ(player->Open(&window, 0), 0);
    const size_t third = stream.size() / 3;
    FeedInPieces(*player, stream, 0, third);
    ASSERT_TRUE(WaitFor([&] { return player->Stats().nPicturesDecoded > 5; }, 20000));
    EXPECT_EQ(player->AudioRecordsPlayed(), 0u);

    CollectingSink sink;
    player->SetAudioSink(&sink);
    FeedInPieces(*player, stream, third, 2 * third);
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() > 5; }, 20000));

    // Kept across a close and an open: a reconnect keeps the sound going.
    EXPECT_EQ(player->Close(), 0);
    ASSERT_EQ(player->Open(&window, 0), 0);
    const size_t before = sink.Calls();
    FeedInPieces(*player, stream);
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() > before + 5; }, 20000));

    // Taken away while the parse thread is busy with the stream's sound.
    std::thread feeder([&] { FeedInPieces(*player, stream); });
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() > before + 20; }, 20000));
    player->SetAudioSink(nullptr);
    sink.MarkDetached();
    const uint64_t played = player->AudioRecordsPlayed();
    feeder.join();
    const uint64_t framesIn = player->Stats().nFramesIn;
    FeedInPieces(*player, stream);
    ASSERT_TRUE(WaitFor([&] { return player->Stats().nFramesIn > framesIn + 20; }, 20000));
    EXPECT_EQ(sink.CallsAfterDetach(), 0u);
    EXPECT_EQ(player->AudioRecordsPlayed(), played);
    EXPECT_EQ(player->Close(), 0);
}

}  // namespace
