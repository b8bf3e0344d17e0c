// The renderer at another size than the picture's: resampled, then converted by the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "player/HeadlessVideoWindow.h"
#include "player/CScaledConverter.h"
#include "player/VideoLayout.h"
#include "player/CVideoRenderer.h"
#include "player/tests/render_Fixtures.h"

using rendertest::Content;
using rendertest::MakePlanes;
using rendertest::PixelOffset;
using rendertest::Planes;

namespace {

// One axis of the floating-point reference: output sample o's centre in source samples,
// clamped to the first and last sample.
struct Position {
    int i0, i1;
    double f;
};

Position Locate(int o, int source, int target) {
    double p = (o + 0.5) * source / target - 0.5;
    if (p < 0) p = 0;
    Position pos;
    pos.i0 = static_cast<int>(std::floor(p));
    pos.f = p - pos.i0;
    if (pos.i0 >= source - 1) {
        pos.i0 = source - 1;
        pos.f = 0;
    }
    pos.i1 = std::min(pos.i0 + 1, source - 1);
    return pos;
}

// A plane of the picture as shown (turned when asked), packed.
struct Plane {
    int w = 0, h = 0;
    std::vector<double> v;
    double At(int r, int c) const { return v[static_cast<size_t>(r) * w + c]; }
    double Bilinear(int r, int c, int tw, int th) const {
        const Position x = Locate(c, w, tw), y = Locate(r, h, th);
        const double top = At(y.i0, x.i0) * (1 - x.f) + At(y.i0, x.i1) * x.f;
        const double bottom = At(y.i1, x.i0) * (1 - x.f) + At(y.i1, x.i1) * x.f;
        return top * (1 - y.f) + bottom * y.f;
    }
};

// Turned: the shown plane's row k, column i is the source plane's row i, column w - 1 - k.
Plane Shown(int w, int h, bool turned, const std::function<uint8_t(int, int)>& at) {
    Plane p;
    p.w = turned ? h : w;
    p.h = turned ? w : h;
    p.v.resize(static_cast<size_t>(p.w) * p.h);
    for (int r = 0; r < p.h; ++r) {
        for (int c = 0; c < p.w; ++c) {
            p.v[static_cast<size_t>(r) * p.w + c] = turned ? at(c, w - 1 - r) : at(r, c);
        }
    }
    return p;
}

struct Difference {
    int worst = 0;
    double mean = 0;
};

// The renderer's image against the floating-point reference: each plane resampled bilinearly
// to the picture's rectangle (chroma to half of it, shared by 2 x 2 pixels) and converted by
// the BT.601 formulas. Outside the rectangle the image must be black.
Difference CompareWithReference(const Planes& p, bool turned, const TargetRect& rect, int tw,
                                int th, PresentFormat format, const std::vector<uint8_t>& img) {
    const bool bottomUp = format == PresentFormat::Bgr24BottomUp;
    const int bpp = bottomUp ? 3 : 4;
    const int sw = turned ? (p.w & ~1) : p.w;
    const int scw = turned ? sw / 2 : p.ChromaWidth();
    const Plane y = Shown(sw, p.h, turned, [&](int r, int c) { return p.Y(r, c); });
    const Plane u = Shown(scw, p.ChromaHeight(), turned, [&](int r, int c) { return p.U(r, c); });
    const Plane v = Shown(scw, p.ChromaHeight(), turned, [&](int r, int c) { return p.V(r, c); });
    const int fcw = (rect.nWidth + 1) / 2, fch = (rect.nHeight + 1) / 2;
    Difference d;
    double sum = 0;
    size_t count = 0;
    EXPECT_EQ(img.size(), static_cast<size_t>(tw) * th * bpp);
    for (int row = 0; row < th; ++row) {
        for (int col = 0; col < tw; ++col) {
            const uint8_t* got = &img[PixelOffset(bottomUp, tw, th, row, col)];
            const int r = row - rect.y, c = col - rect.x;
            uint8_t want[4] = {0, 0, 0, 255};
            if (r >= 0 && r < rect.nHeight && c >= 0 && c < rect.nWidth) {
                rendertest::Bt601(y.Bilinear(r, c, rect.nWidth, rect.nHeight),
                                  u.Bilinear(r / 2, c / 2, fcw, fch),
                                  v.Bilinear(r / 2, c / 2, fcw, fch), want);
            } else {
                // A bar: black, exactly.
                EXPECT_TRUE(std::equal(got, got + bpp, want)) << "bar pixel " << row << "," << col;
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                const int e = std::abs(int(got[k]) - int(want[k]));
                d.worst = std::max(d.worst, e);
                sum += e;
                ++count;
            }
            if (bpp == 4) {
                EXPECT_EQ(got[3], 255);
            }
        }
    }
    d.mean = count ? sum / count : 0;
    return d;
}

// Draws p into a tw x th window and answers the image.
std::vector<uint8_t> Render(const Planes& p, int tw, int th, PresentFormat format, bool turned,
                            TargetRect& rect, SimdLevel level = BestSimdLevel()) {
    HeadlessVideoWindow window(tw, th, format);
    CVideoRenderer renderer;
    renderer.SetTurnSetting(turned ? TurnSetting::Always : TurnSetting::Never);
    renderer.SetSimdLevel(level);
    EXPECT_EQ(renderer.Init(&window, 320, 240), 0);
    EXPECT_EQ(renderer.Draw(p.Picture(), true), 0);
    EXPECT_EQ(window.PresentCount(), 1u);
    rect = renderer.PictureRect();
    return window.LastPicture().bgr;
}

}  // namespace

TEST(ScaledConverter, TapsPlaceSampleCentresAndClampAtTheEdges) {
    const struct {
        int source, target;
        std::vector<CScaledConverter::Tap> want;
    } cases[] = {
        // the same size: every sample itself
        {4, 4, {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 3, 0}}},
        // twice the size: centres at -0.25 (clamped), 0.25, 0.75, 1.25 (clamped)
        {2, 4, {{0, 1, 0}, {0, 1, 64}, {0, 1, 192}, {1, 1, 0}}},
        // two thirds: centres at 0.25, 1.75
        {3, 2, {{0, 1, 64}, {1, 2, 192}}},
        // one sample: every output takes it
        {1, 3, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // a third: centres at 1, 4
        {6, 2, {{1, 2, 0}, {4, 5, 0}}},
    };
    for (const auto& c : cases) {
        std::vector<CScaledConverter::Tap> taps;
        CScaledConverter::MakeTaps(c.source, c.target, taps);
        ASSERT_EQ(taps.size(), c.want.size());
        for (size_t i = 0; i < taps.size(); ++i) {
            EXPECT_EQ(taps[i].i0, c.want[i].i0) << c.source << "->" << c.target << " @" << i;
            EXPECT_EQ(taps[i].i1, c.want[i].i1) << c.source << "->" << c.target << " @" << i;
            EXPECT_EQ(taps[i].f, c.want[i].f) << c.source << "->" << c.target << " @" << i;
        }
    }
}

TEST(ScaledConverter, EveryLoopGivesTheScalarBytesForManyWidths) {
    // Noise through widths around the vector loops' blocks (8 and 16 outputs, the last blocks
    // of a row, an odd block left over), up and down to beyond 2; nothing is written past the
    // rectangle.
    CColourTables tables;
    tables.Build();
    const int sources[] = {16, 17, 31, 40, 63, 97, 130, 255};
    const int targets[] = {7, 16, 24, 33, 47, 64, 100, 136, 200, 401};
    constexpr size_t kGuard = 64;
    for (const int sw : sources) {
        const int sh = 9 + sw % 4;
        const Planes p =
            MakePlanes(sw, sh, static_cast<unsigned>(sw), Content::Noise, sw % 5, sw % 3);
        I420View src;
        src.pY = p.y.data();
        src.pU = p.u.data();
        src.pV = p.v.data();
        src.nWidth = sw;
        src.nHeight = sh;
        src.nStrideY = p.strideY;
        src.nStrideUV = p.strideUV;
        for (const int tw : targets) {
            const int th = 3 + tw % 11;
            CScaledConverter scaler;
            ASSERT_TRUE(scaler.Prepare(sw, sh, tw, th));
            for (const PixelLayout layout : {PixelLayout::Bgr24, PixelLayout::Bgrx32}) {
                const ptrdiff_t stride = static_cast<ptrdiff_t>(tw) * BytesPerPixel(layout) + 5;
                std::vector<std::vector<uint8_t>> images;
                for (const SimdLevel level : {SimdLevel::None, SimdLevel::Sse2, SimdLevel::Avx2}) {
                    if (SupportedSimdLevel(level) != level) continue;  // not on this processor
                    std::vector<uint8_t> img(static_cast<size_t>(stride) * th + 2 * kGuard, 0xA5);
                    scaler.Convert(CRowPairConverter(tables, layout, level), src,
                                   {img.data() + kGuard, stride, layout}, level);
                    images.push_back(std::move(img));
                }
                const std::vector<uint8_t>& want = images[0];
                ASSERT_TRUE(std::all_of(want.begin(), want.begin() + kGuard,
                                        [](uint8_t b) { return b == 0xA5; }));
                ASSERT_TRUE(std::all_of(want.end() - kGuard, want.end(),
                                        [](uint8_t b) { return b == 0xA5; }));
                for (size_t i = 1; i < images.size(); ++i) {
                    EXPECT_TRUE(images[i] == want)
                        << "level " << i << " " << sw << "x" << sh << " into " << tw << "x" << th
                        << (layout == PixelLayout::Bgr24 ? " bgr24" : " bgrx32");
                }
            }
        }
    }
}

TEST(ScaledRenderer, FollowsTheFloatingPointReferenceWithinTheStatedTolerance) {
    // The integer resampler rounds each pass and its weights (1/256) once, so a resampled
    // sample is within about one level of the exact one; through the colour gains (up to 2.02
    // for blue, plus 1.16 of luma) a channel may be a few levels off. Camera pictures stay
    // within 3 of the reference and noise (steep steps everywhere) within 4, with a mean under
    // 0.6 levels (measured: worst 2-3 and 3-4, means 0.11-0.57).
    const struct {
        int w, h, tw, th;
        bool turned;
        Content content;
        int worst;
    } cases[] = {
        {720, 480, 1280, 730, false, Content::Camera, 3},    // the desktop window
        {1920, 1080, 1280, 720, false, Content::Camera, 3},  // down by 1.5
        {352, 288, 1280, 1024, false, Content::Camera, 3},   // bars above and below
        {704, 576, 480, 800, true, Content::Camera, 3},      // turned on a portrait screen
        {7, 5, 23, 17, false, Content::Noise, 4},            // odd sizes up
        {101, 63, 50, 40, false, Content::Noise, 4},         // odd sizes down
        {64, 36, 200, 113, true, Content::Noise, 4},         // turned, up
        {720, 480, 1280, 730, false, Content::Noise, 4},
    };
    for (const auto& c : cases) {
        for (const PresentFormat format :
             {PresentFormat::Bgr24BottomUp, PresentFormat::Bgrx32TopDown}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " into " +
                         std::to_string(c.tw) + "x" + std::to_string(c.th) +
                         (c.turned ? " turned" : "") +
                         (format == PresentFormat::Bgr24BottomUp ? " bgr24" : " bgrx32"));
            const Planes p = MakePlanes(c.w, c.h, static_cast<unsigned>(c.w + c.th), c.content,
                                        c.w % 7, c.w % 3);
            TargetRect rect;
            const std::vector<uint8_t> img = Render(p, c.tw, c.th, format, c.turned, rect);
            const int dw = c.turned ? c.h : c.w, dh = c.turned ? (c.w & ~1) : c.h;
            EXPECT_TRUE(rect == FitPicture(dw, dh, c.tw, c.th));
            const Difference d = CompareWithReference(p, c.turned, rect, c.tw, c.th, format, img);
            EXPECT_LE(d.worst, c.worst);
            EXPECT_LT(d.mean, 0.6);
        }
    }
}

TEST(ScaledRenderer, BarsSitExactlyBesideThePictureForWiderAndTallerTargets) {
    // A bright flat picture: every pixel of the rectangle is bright, every other one black, so
    // the rectangle's edges are exact.
    for (const auto& c : {std::pair{1280, 730}, std::pair{1280, 1024}, std::pair{301, 1000},
                          std::pair{999, 100}, std::pair{721, 480}}) {
        Planes p = MakePlanes(720, 480, 1);
        std::fill(p.y.begin(), p.y.end(), 200);
        std::fill(p.u.begin(), p.u.end(), 128);
        std::fill(p.v.begin(), p.v.end(), 128);
        TargetRect rect;
        const auto img = Render(p, c.first, c.second, PresentFormat::Bgrx32TopDown, false, rect);
        const TargetRect want = FitPicture(720, 480, c.first, c.second);
        ASSERT_TRUE(rect == want);
        // Wider targets get bars left and right, taller ones above and below, both halves
        // within a pixel of each other.
        const bool wider = c.first * 480 > c.second * 720;
        EXPECT_EQ(wider ? rect.nHeight : rect.nWidth, wider ? c.second : c.first);
        EXPECT_LE(std::abs((wider ? c.first - rect.nWidth - 2 * rect.x
                                  : c.second - rect.nHeight - 2 * rect.y)),
                  1);
        size_t wrong = 0;
        for (int row = 0; row < c.second; ++row) {
            for (int col = 0; col < c.first; ++col) {
                const bool inside = row >= rect.y && row < rect.y + rect.nHeight && col >= rect.x &&
                                    col < rect.x + rect.nWidth;
                const uint8_t* px = &img[PixelOffset(false, c.first, c.second, row, col)];
                wrong += inside ? (px[1] < 200) : (px[0] | px[1] | px[2]) != 0;
            }
        }
        EXPECT_EQ(wrong, 0u) << c.first << "x" << c.second;
    }
}
