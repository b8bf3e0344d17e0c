// The tile's window: the renderer draws straight into the image the tile paints, and that image
// is exactly what a copying window gets; a picture begun before a Clear is never painted.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <string>
#include <vector>

#include "app/viewer/TileVideoWindow.h"
#include "player/CVideoRenderer.h"
#include "player/HeadlessVideoWindow.h"

namespace {

// A picture of w x h whose bytes all differ from their neighbours.
struct Picture {
    std::vector<uint8_t> y, u, v;
    DecodedPicture pic;
    Picture(int w, int h, int seed) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        y.resize(static_cast<size_t>(w) * h);
        u.resize(static_cast<size_t>(cw) * ch);
        v.resize(u.size());
        for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + seed);
        for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 3 + seed * 5);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(200 - i * 11 + seed);
        pic.pY = y.data();
        pic.pU = u.data();
        pic.pV = v.data();
        pic.nWidth = w;
        pic.nHeight = h;
    }
};

std::vector<uint8_t> Painted(TileVideoWindow& window, int& w, int& h) {
    std::vector<uint8_t> out;
    window.WithImage([&](const QImage& image) {
        w = image.width();
        h = image.height();
        for (int row = 0; row < image.height(); ++row) {
            const uint8_t* line = image.constScanLine(row);
            out.insert(out.end(), line, line + static_cast<size_t>(image.width()) * 4);
        }
    });
    return out;
}

TEST(TileVideoWindow, TheRendererDrawsIntoThePaintedImageExactlyWhatACopyGets) {
    TileVideoWindow tile;
    HeadlessVideoWindow copied(0, 0, PresentFormat::Bgrx32TopDown);
    CVideoRenderer intoTile, viaPresent;
    ASSERT_EQ(intoTile.Init(&tile, 0, 0), 0);
    ASSERT_EQ(viaPresent.Init(&copied, 0, 0), 0);
    // Tile sizes and picture shapes that change: 1:1, scaled, bars on either axis, odd rows.
    const struct {
        int tw, th, w, h;
    } steps[] = {{160, 90, 160, 90}, {160, 90, 80, 90}, {160, 90, 80, 90},  {161, 91, 320, 180},
                 {161, 91, 64, 90},  {161, 91, 64, 90}, {40, 30, 352, 288}, {160, 90, 160, 90}};
    int seed = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.tw) + "x" + std::to_string(s.th) + " <- " +
                     std::to_string(s.w) + "x" + std::to_string(s.h));
        tile.SetClientSize(s.tw, s.th);
        copied.SetClientSize(s.tw, s.th);
        const Picture p(s.w, s.h, ++seed);
        ASSERT_EQ(intoTile.Draw(p.pic, false), 0);
        ASSERT_EQ(viaPresent.Draw(p.pic, false), 0);
        int w = 0, h = 0;
        const std::vector<uint8_t> painted = Painted(tile, w, h);
        EXPECT_EQ(w, s.tw);
        EXPECT_EQ(h, s.th);
        ASSERT_TRUE(painted == copied.LastPicture().bgr);
    }
    EXPECT_EQ(tile.PresentCount(), std::size(steps));
}

TEST(TileVideoWindow, APictureBegunBeforeAClearIsNotPainted) {
    TileVideoWindow tile;
    int wakes = 0;
    tile.SetImageHandler([&] { ++wakes; });
    PresentTarget target;
    ASSERT_TRUE(tile.BeginPresent(8, 4, target));
    PresentTarget second;
    EXPECT_FALSE(tile.BeginPresent(8, 4, second));  // one picture at a time
    std::memset(target.pPixels, 0x40, static_cast<size_t>(target.nRowBytes) * 4);
    tile.Clear();
    EXPECT_FALSE(tile.EndPresent(true));
    int w = 0, h = 0;
    EXPECT_TRUE(Painted(tile, w, h).empty());
    EXPECT_EQ(wakes, 0);

    // The next one is painted, and wakes the tile once until it has painted.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(tile.BeginPresent(8, 4, target));
        std::memset(target.pPixels, 0x50 + i, static_cast<size_t>(target.nRowBytes) * 4);
        EXPECT_TRUE(tile.EndPresent(true));
    }
    EXPECT_EQ(wakes, 1);
    const std::vector<uint8_t> painted = Painted(tile, w, h);
    ASSERT_EQ(painted.size(), 8u * 4 * 4);
    EXPECT_EQ(painted.front(), 0x51);
    EXPECT_EQ(tile.PresentCount(), 2u);
    // A failed drawing is dropped: the last good picture stays painted.
    ASSERT_TRUE(tile.BeginPresent(8, 4, target));
    std::memset(target.pPixels, 0x60, static_cast<size_t>(target.nRowBytes) * 4);
    EXPECT_FALSE(tile.EndPresent(false));
    EXPECT_EQ(Painted(tile, w, h).front(), 0x51);
}

}  // namespace
