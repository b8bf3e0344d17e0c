#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "player/ColourTables.h"
#include "player/HeadlessVideoWindow.h"
#include "player/VideoRenderer.h"
#include "player/YuvToBgr.h"

namespace {

struct Planes {
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v;  // each exactly its plane's size, so ASan sees any overrun
};

Planes RandomPlanes(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Planes p;
    p.w = w;
    p.h = h;
    p.y.resize(static_cast<size_t>(w) * h);
    p.u.resize(static_cast<size_t>(w / 2) * (h / 2));
    p.v.resize(p.u.size());
    for (auto* plane : {&p.y, &p.u, &p.v}) {
        for (auto& b : *plane) b = static_cast<uint8_t>(rng());
    }
    return p;
}

uint8_t Clamp(double x) {
    const double f = std::floor(x);
    return static_cast<uint8_t>(f < 0 ? 0 : (f > 255 ? 255 : f));
}

// BGR of one pixel straight from the BT.601 formulas, in floating point.
void Bt601(uint8_t y, uint8_t u, uint8_t v, uint8_t* bgr) {
    const double yy = 1.164 * (y - 16);
    bgr[0] = Clamp(yy + 2.017 * (u - 128));
    bgr[1] = Clamp(yy - 0.392 * (u - 128) - 0.813 * (v - 128));
    bgr[2] = Clamp(yy + 1.596 * (v - 128));
}

// The expected bottom-up BGR picture of p, turned when rotate is set, computed pixel by pixel.
std::vector<uint8_t> Direct(const Planes& p, bool rotate, int& outW, int& outH) {
    outW = rotate ? p.h : p.w;
    outH = rotate ? p.w : p.h;
    std::vector<uint8_t> out(static_cast<size_t>(outW) * outH * 3);
    for (int row = 0; row < outH; ++row) {
        for (int col = 0; col < outW; ++col) {
            // Turned: the result's row k, column i is the source's row i, column w - 1 - k.
            const int sr = rotate ? col : row;
            const int sc = rotate ? p.w - 1 - row : col;
            const uint8_t y = p.y[static_cast<size_t>(sr) * p.w + sc];
            const size_t c = static_cast<size_t>(sr / 2) * (p.w / 2) + sc / 2;
            uint8_t* px = &out[(static_cast<size_t>(outH - 1 - row) * outW + col) * 3];
            Bt601(y, p.u[c], p.v[c], px);
        }
    }
    return out;
}

// The fixed-point tables differ from the real-valued formulas by well under one step, so a
// channel may land one below or above; a misplaced pixel or channel is far off.
void ExpectNear(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::abs(int(got[i]) - int(want[i])) > 1 && bad++ < 5) {
            ADD_FAILURE() << "byte " << i << " (pixel " << i / 3 << ", channel " << i % 3
                          << "): " << int(got[i]) << " vs " << int(want[i]);
        }
    }
    EXPECT_EQ(bad, 0u);
}

}  // namespace

TEST(ColourTables, HoldTheFixedPointBt601Terms) {
    CColourTables t;
    t.Build();
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(t.Y[i] / 65536.0, 1.164 * (i - 16), 0.1) << i;
        EXPECT_NEAR(t.VR[i] / 65536.0, 1.596 * (i - 128), 0.02) << i;
        EXPECT_NEAR(t.UB[i] / 65536.0, 2.017 * (i - 128), 0.05) << i;
        EXPECT_NEAR(t.UG[i] / 65536.0, 0.392 * (i - 128), 0.05) << i;
        EXPECT_NEAR(t.VG[i] / 65536.0, 0.813 * (i - 128), 0.02) << i;
    }
    EXPECT_EQ(t.Y[16], -1220944 + 76309 * 16);
    EXPECT_EQ(t.Clamp(CColourTables::kClampLow), 0);
    EXPECT_EQ(t.Clamp(-1), 0);
    EXPECT_EQ(t.Clamp(0), 0);
    EXPECT_EQ(t.Clamp(200), 200);
    EXPECT_EQ(t.Clamp(255), 255);
    EXPECT_EQ(t.Clamp(256), 255);
    EXPECT_EQ(t.Clamp(CColourTables::kClampHigh), 255);
}

TEST(Renderer, ConvertsAndTurnsLikeTheDirectFormulas) {
    // Widths that are and are not multiples of 4 and of the vector step.
    const struct {
        int w, h;
    } sizes[] = {{8, 6}, {6, 4}, {2, 2}, {34, 10}, {46, 6}, {64, 4}, {354, 8}};
    for (const auto& s : sizes) {
        for (const bool rotate : {false, true}) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) +
                         (rotate ? " turned" : ""));
            const Planes p = RandomPlanes(s.w, s.h, static_cast<unsigned>(s.w * 31 + s.h));
            HeadlessVideoWindow window(200, 100);
            CVideoRenderer renderer;
            ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
            ASSERT_EQ(renderer.Draw(rotate, p.y.data(), p.u.data(), p.v.data(), s.w, s.h), 0);
            ASSERT_EQ(window.PresentCount(), 1u);
            int w = 0, h = 0;
            const std::vector<uint8_t> want = Direct(p, rotate, w, h);
            const HeadlessVideoWindow::Picture got = window.LastPicture();
            EXPECT_EQ(got.nWidth, w);
            EXPECT_EQ(got.nHeight, h);
            ExpectNear(got.bgr, want);
        }
    }
}

TEST(Renderer, KnownColoursLandInTheRightPlaceBottomUp) {
    // 4 x 2: the left 2 x 2 block red, the right one blue; the top row brighter than the bottom.
    const std::vector<uint8_t> y = {180, 180, 180, 180, 60, 60, 60, 60};
    const std::vector<uint8_t> u = {90, 240};
    const std::vector<uint8_t> v = {240, 110};
    HeadlessVideoWindow window(10, 10);
    CVideoRenderer renderer;
    ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
    ASSERT_EQ(renderer.Draw(false, y.data(), u.data(), v.data(), 4, 2), 0);
    const auto pic = window.LastPicture();
    ASSERT_EQ(pic.bgr.size(), 24u);
    // Buffer row 0 is the picture's bottom row (y = 60); row 1 the top (y = 180).
    const uint8_t* bottomLeft = &pic.bgr[0];
    const uint8_t* topLeft = &pic.bgr[12];
    const uint8_t* topRight = &pic.bgr[12 + 9];
    EXPECT_GT(topLeft[2], 250);  // red saturates
    EXPECT_LT(topLeft[0], topLeft[2]);
    EXPECT_GT(topRight[0], 250);  // blue saturates
    EXPECT_LT(topRight[2], topRight[0]);
    EXPECT_LT(bottomLeft[2], topLeft[2]);
}

TEST(Renderer, NothingIsDrawnWithoutAClientAreaOrAPicture) {
    const Planes p = RandomPlanes(8, 4, 1);
    HeadlessVideoWindow window(0, 0);
    CVideoRenderer renderer;
    EXPECT_EQ(renderer.Init(nullptr, 320, 240), -1);
    // Not initialised: nothing to draw into.
    EXPECT_EQ(renderer.Draw(false, p.y.data(), p.u.data(), p.v.data(), 8, 4), 0);
    ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
    const struct { int cw, ch; } empty[] = {{0, 0}, {-1, -1}, {100, 0}, {0, 100}};
    for (const auto& e : empty) {
        window.SetClientSize(e.cw, e.ch);
        EXPECT_EQ(renderer.Draw(false, p.y.data(), p.u.data(), p.v.data(), 8, 4), 0);
        EXPECT_EQ(renderer.Draw(true, p.y.data(), p.u.data(), p.v.data(), 8, 4), 0);
    }
    EXPECT_EQ(window.PresentCount(), 0u);
    // Sizes the converter does not take are skipped without reading the planes.
    window.SetClientSize(50, 50);
    for (const auto& s : {std::pair{7, 4}, std::pair{8, 3}, std::pair{0, 4}, std::pair{-8, 4}}) {
        EXPECT_EQ(renderer.Draw(false, p.y.data(), p.u.data(), p.v.data(), s.first, s.second), 0);
    }
    EXPECT_EQ(renderer.Draw(false, nullptr, p.u.data(), p.v.data(), 8, 4), 0);
    EXPECT_EQ(window.PresentCount(), 0u);
    // A window that cannot show the picture makes the draw fail; the next one works again.
    window.SetFailPresent(true);
    EXPECT_EQ(renderer.Draw(false, p.y.data(), p.u.data(), p.v.data(), 8, 4), -1);
    window.SetFailPresent(false);
    EXPECT_EQ(renderer.Draw(false, p.y.data(), p.u.data(), p.v.data(), 8, 4), 0);
    EXPECT_EQ(window.PresentCount(), 1u);
}

TEST(Renderer, SizeChangesAndTurningKeepTheBitmapInStep) {
    HeadlessVideoWindow window(64, 64);
    CVideoRenderer renderer;
    ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
    const struct {
        int w, h;
        bool rotate;
    } steps[] = {
        {352, 288, false}, {352, 288, true}, {16, 8, false}, {704, 576, true}, {18, 6, false}};
    for (const auto& s : steps) {
        const Planes p = RandomPlanes(s.w, s.h, static_cast<unsigned>(s.w));
        ASSERT_EQ(renderer.Draw(s.rotate, p.y.data(), p.u.data(), p.v.data(), s.w, s.h), 0);
        EXPECT_EQ(renderer.BitmapWidth(), s.rotate ? s.h : s.w);
        EXPECT_EQ(renderer.BitmapHeight(), s.rotate ? s.w : s.h);
        int w = 0, h = 0;
        ExpectNear(window.LastPicture().bgr, Direct(p, s.rotate, w, h));
    }
}

TEST(Conversion, FastPathGivesTheTableBytesForEveryInput) {
    // Every (y, u, v): each 2 x 2 block carries one (u, v) pair and four luma values; 64 blocks
    // per pair cover all 256 luma values. 4096 x 4096 pixels.
    constexpr int kW = 4096, kH = 4096;
    std::vector<uint8_t> y(static_cast<size_t>(kW) * kH), u(kW / 2 * (kH / 2)), v(u.size());
    for (size_t block = 0; block < u.size(); ++block) {
        const size_t pair = block / 64;
        const size_t lumaBase = (block % 64) * 4;
        u[block] = static_cast<uint8_t>(pair >> 8);
        v[block] = static_cast<uint8_t>(pair & 255);
        const size_t br = block / (kW / 2), bc = block % (kW / 2);
        for (int k = 0; k < 4; ++k) {
            y[(br * 2 + k / 2) * kW + bc * 2 + k % 2] = static_cast<uint8_t>(lumaBase + k);
        }
    }
    CColourTables t;
    t.Build();
    std::vector<uint8_t> fast(static_cast<size_t>(kW) * kH * 3), tables(fast.size());
    ConvertI420ToBgr(t, y.data(), u.data(), v.data(), kW, kH, fast.data());
    ConvertI420ToBgrTables(t, y.data(), u.data(), v.data(), kW, kH, tables.data());
    const auto diff = std::mismatch(fast.begin(), fast.end(), tables.begin());
    EXPECT_TRUE(diff.first == fast.end())
        << "first difference at byte " << diff.first - fast.begin();
}

TEST(Conversion, FastPathMatchesTablesAtEveryWidth) {
    CColourTables t;
    t.Build();
    for (int w = 2; w <= 100; w += 2) {
        for (int h : {2, 4}) {
            const Planes p = RandomPlanes(w, h, static_cast<unsigned>(w * 7 + h));
            std::vector<uint8_t> fast(static_cast<size_t>(w) * h * 3), tables(fast.size());
            ConvertI420ToBgr(t, p.y.data(), p.u.data(), p.v.data(), w, h, fast.data());
            ConvertI420ToBgrTables(t, p.y.data(), p.u.data(), p.v.data(), w, h, tables.data());
            ASSERT_EQ(fast, tables) << w << "x" << h;
        }
    }
}

TEST(Conversion, RotationMovesEveryByteWhereItBelongs) {
    for (const auto& s : {std::pair{6, 4}, std::pair{70, 34}, std::pair{33, 65}, std::pair{64, 48},
                          std::pair{354, 290}, std::pair{16, 16}, std::pair{17, 15}}) {
        const int w = s.first, h = s.second;
        std::vector<uint8_t> src(static_cast<size_t>(w) * h), dst(src.size());
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        RotatePlaneCounterClockwise(src.data(), w, h, dst.data());
        for (int k = 0; k < w; ++k) {
            for (int i = 0; i < h; ++i) {
                ASSERT_EQ(dst[static_cast<size_t>(k) * h + i],
                          src[static_cast<size_t>(i) * w + (w - 1 - k)])
                    << "row " << k << " column " << i;
            }
        }
    }
}
