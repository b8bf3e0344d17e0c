#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "player/VideoWindow.h"

// A window without a screen: it keeps a copy of the last image presented, for tests and the
// command line; or, direct, it lets the renderer draw into two buffers of its own in turn, as a
// window that paints from them would. Every operation may be called from any thread.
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
    // Only when direct: the buffer not shown last, its rows padding bytes longer than the image.
    bool BeginPresent(int32_t nWidth, int32_t nHeight, PresentTarget& target) override;
    bool EndPresent(bool bShow) override;
    // Whether the renderer draws into the window's own buffers (rows padded by rowPadding
    // bytes) from the next image on.
    void SetDirect(bool bDirect, int32_t rowPadding = 0);

    // The last image presented, as Present received it (bottom-up BGR rows in the default
    // format), rows tightly packed also when it was drawn into a buffer of the window's.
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
    // Direct drawing.
    struct Buffer {
        std::vector<uint8_t> bytes;
        int32_t nWidth = 0;
        int32_t nHeight = 0;
        bool bKept = false;  // holds what was drawn into it last
    };
    bool m_bDirect = false;
    int32_t m_nRowPadding = 0;
    Buffer m_buffers[2];
    int m_nDrawing = -1;  // between BeginPresent and EndPresent
    int m_nShown = -1;    // the buffer of the last image shown, -1: m_last holds it
};
