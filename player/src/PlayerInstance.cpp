/*
 * Puts the live player behind the IPlayerInstance interface: a class private to this unit holds
 * one CLivePlayer by value and passes the calls straight on to it. The player lives exactly as
 * long as its wrapper, and the factory at the end hands the wrapper to the caller as the sole
 * owner.
 */
#include "player/PlayerInstance.h"

#include "player/BitstreamSniffer.h"
#include "CLivePlayer.h"

namespace {

class PlayerInstance final : public IPlayerInstance {
public:
    // Init and Cleanup are tied to the object's lifetime, so no call can reach the player before
    // Init or after Cleanup.
    PlayerInstance() { m_player.Init(); }
    ~PlayerInstance() override { m_player.Cleanup(); }

    int Open(VideoWindow* pWindow, int32_t nFrameRate) override {
        return m_player.Open(pWindow, nFrameRate);
    }
    int InputData(const uint8_t* pData, uint32_t nLength) override {
        return m_player.InputData(pData, nLength);
    }
    int Close() override { return m_player.Close(); }
    int SetFullScreen(int32_t bFullScreen) override { return m_player.SetFullScreen(bFullScreen); }
    int EnableDecode(int32_t bEnable) override { return m_player.EnableDecode(bEnable); }
    void SetAudioSink(IAudioSink* pSink) override { m_player.SetAudioSink(pSink); }
    uint64_t AudioRecordsPlayed() const override { return m_player.AudioRecordsPlayed(); }
    uint64_t AudioRecordsRefused() const override { return m_player.AudioRecordsRefused(); }
    PlayerStats Stats() const override { return m_player.Stats(); }
    int32_t FrameRate() const override { return m_player.GetFrameRate(); }
    // The results are string literals, so the pointer outlives the instance. A codec outside the
    // three named gives an empty string, never null.
    const char* CodecName() const override {
        switch (m_player.PictureCodec()) {
            case VideoCodec::H264:
                return "h264";
            case VideoCodec::H265:
                return "h265";
            case VideoCodec::Mpeg4:
                return "mpeg4";
            default:
                return "";
        }
    }
    void PictureSize(int32_t& nWidth, int32_t& nHeight) const override {
        nWidth = m_player.PictureWidth();
        nHeight = m_player.PictureHeight();
    }

private:
    CLivePlayer m_player;
};

}  // namespace

std::unique_ptr<IPlayerInstance> Player_CreateInstance() {
    return std::make_unique<PlayerInstance>();
}
