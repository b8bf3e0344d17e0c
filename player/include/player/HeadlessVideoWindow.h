#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "player/VideoWindow.h"

// A window without a screen: it keeps a copy of the last image presented, for tests and the
// command line. Every operation may be called from any thread.
class HeadlessVideoWindow : public VideoWindow {
public:
    // A client area of nWidth x nHeight pixels (0 x 0: an empty one) taking format.
    HeadlessVideoWindow(int32_t nWidth = 320, int32_t nHeight = 240,
                        PresentFormat format = PresentFormat::Bgr24BottomUp);

    void SetClientSize(int32_t nWidth, int32_t nHeight);
    void GetClientSize(int32_t& nWidth, int32_t& nHeight) const override;
    PresentFormat Format() const override { return m_format; }

    // Copies the image; its buffer is reused while the size stays the same.
    bool Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) override;

    // The last image presented, as Present received it (bottom-up BGR rows in the default
    // format).
    struct Picture {
        std::vector<uint8_t> bgr;
        int32_t nWidth = 0;
        int32_t nHeight = 0;
    };
    Picture LastPicture() const;
    // How many images have been presented.
    uint64_t PresentCount() const;
    // Makes the next Present calls fail, as a window without drawing resources does.
    void SetFailPresent(bool bFail);

private:
    const PresentFormat m_format;
    mutable std::mutex m_mutex;
    int32_t m_nClientWidth;
    int32_t m_nClientHeight;
    Picture m_last;
    uint64_t m_nPresented = 0;
    bool m_bFailPresent = false;
};
