#pragma once

#include <cstdint>
#include <memory>

#include "player/CColourTables.h"
#include "player/CScaledConverter.h"
#include "player/VideoDecoder.h"
#include "player/VideoLayout.h"
#include "player/VideoWindow.h"
#include "player/YuvToBgr.h"

// What the player draws pictures with.
class IVideoRenderer {
public:
    virtual ~IVideoRenderer() = default;
    // Caller's thread (Player_Open). Binds the window (not owned; it outlives the renderer).
    // nWidth x nHeight is the size asked for at open and is not used for drawing. Answers 0,
    // or -1 without a window.
    virtual int Init(VideoWindow* pWindow, int32_t nWidth, int32_t nHeight) = 0;
    // Decoding thread. Draws one picture (borrowed for the call) into the window's whole target
    // area: scaled to fit with its shape kept, black bars where it does not reach, turned a
    // quarter turn counter-clockwise when bFullScreen and the turn setting say so. Answers 0
    // when drawn or when there was nothing to draw (an empty target, a picture without planes or
    // with sizes or strides out of range), -1 when memory or the window failed.
    virtual int Draw(const DecodedPicture& picture, bool bFullScreen) = 0;
};

// Converts pictures straight into the window's target size and format through the colour
// tables: at the picture's own size the bytes are exactly the tables' (every vector path
// included); at another size the planes are resampled first (CScaledConverter). A window that
// offers its own buffer (BeginPresent) is drawn into directly, in one pass and without a copy;
// otherwise the renderer's image is handed to Present. Its buffers (the target image, the turned
// planes, the resampler's rows) are kept and only grow, so drawing in steady state allocates
// nothing.
class CVideoRenderer : public IVideoRenderer {
public:
    // Bounds of what is drawn; a picture or a target beyond them is not drawn.
    static constexpr int32_t kMaxSide = 8192;
    static constexpr int64_t kMaxPictureArea = int64_t{4096} * 2304 * 4;

    CVideoRenderer();
    ~CVideoRenderer() override;
    CVideoRenderer(const CVideoRenderer&) = delete;
    CVideoRenderer& operator=(const CVideoRenderer&) = delete;

    // Also builds the colour tables.
    int Init(VideoWindow* pWindow, int32_t nWidth, int32_t nHeight) override;
    int Draw(const DecodedPicture& picture, bool bFullScreen) override;

    // When full screen turns the picture; LIVEVIEW_ROTATE unless set here. Set before drawing.
    void SetTurnSetting(TurnSetting setting) { m_turn = setting; }
    // The conversion loop (lowered to what the processor runs); the best unless set here, for
    // tests and benchmarks. Set before drawing.
    void SetSimdLevel(SimdLevel level) { m_simd = SupportedSimdLevel(level); }
    SimdLevel Simd() const { return m_simd; }

    // The last image handed to Present (the whole target, in Format()), its size, where the
    // picture went in it and whether it was turned; for snapshots and tests. Read on the drawing
    // thread, or once drawing has stopped. A window drawn into directly has the image itself.
    const uint8_t* Bitmap() const { return m_image.get(); }
    int32_t BitmapWidth() const { return m_nImageWidth; }
    int32_t BitmapHeight() const { return m_nImageHeight; }
    PresentFormat Format() const { return m_format; }
    TargetRect PictureRect() const { return m_drawnRect; }
    bool Turned() const { return m_bTurned; }
    const CColourTables& Tables() const { return *m_tables; }

private:
    // Grows buf to at least bytes (contents not kept); false when memory could not be had.
    static bool Reserve(std::unique_ptr<uint8_t[]>& buf, size_t& capacity, size_t bytes);
    // What an image buffer last held: its bars are black while this stays the same.
    struct ImageLayout {
        int32_t nWidth = 0;
        int32_t nHeight = 0;
        PresentFormat format = PresentFormat::Bgr24BottomUp;
        TargetRect rect;
        bool operator==(const ImageLayout& o) const {
            return nWidth == o.nWidth && nHeight == o.nHeight && format == o.format &&
                   rect == o.rect;
        }
    };
    // Makes the own target image tw x th in format, black where the picture will not be drawn.
    bool PrepareImage(int32_t tw, int32_t th, PresentFormat format, const TargetRect& rect);
    // Paints a whole image of layout black (its rows nRowBytes apart).
    static void FillBlack(uint8_t* pPixels, ptrdiff_t nRowBytes, const ImageLayout& layout);
    // Converts src into the image at pPixels (rows nRowBytes apart, bottom-up in the 24-bit
    // format) at rect; -1 when the resampler had no memory.
    int ConvertInto(const I420View& src, uint8_t* pPixels, ptrdiff_t nRowBytes,
                    const ImageLayout& layout);

    VideoWindow* m_pWindow = nullptr;
    std::unique_ptr<CColourTables> m_tables;
    TurnSetting m_turn;
    SimdLevel m_simd;
    CScaledConverter m_scaler;
    std::unique_ptr<uint8_t[]> m_image;
    size_t m_nImageCapacity = 0;
    int32_t m_nImageWidth = 0;
    int32_t m_nImageHeight = 0;
    PresentFormat m_format = PresentFormat::Bgr24BottomUp;
    TargetRect m_rect;       // of the own image
    TargetRect m_drawnRect;  // of the last picture drawn, wherever it went
    bool m_bTurned = false;
    ImageLayout m_windowBuffers[kMaxPresentBuffers];  // what each of the window's buffers holds
    std::unique_ptr<uint8_t[]> m_turned;              // Y, U and V planes of the turned picture
    size_t m_nTurnedCapacity = 0;
};
