// The colour conversion and the renderer at the picture's own size: exactly the tables' bytes
// on every path, in the right place, turned and upright.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/CColourTables.h"
#include "player/HeadlessVideoWindow.h"
#include "player/CVideoRenderer.h"
#include "player/YuvToBgr.h"
#include "player/src/YuvToBgrSimd.h"
#include "player/tests/render_Fixtures.h"

using rendertest::Content;
using rendertest::MakePlanes;
using rendertest::PixelOffset;
using rendertest::Planes;

namespace {

// The order matters: the scalar level comes first, so when a test draws with each level in turn,
// image 0 is the reference and image i belongs to kLevels[i] in the failure text.
const SimdLevel kLevels[] = {SimdLevel::None, SimdLevel::Sse2, SimdLevel::Avx2};
const PresentFormat kFormats[] = {PresentFormat::Bgr24BottomUp, PresentFormat::Bgrx32TopDown};

// The tables are built on the first call and shared by the tests after that. Building inside the
// lambda lets the static object be const.
const CColourTables& Tables() {
    static const CColourTables t = [] {
        CColourTables b;
        b.Build();
        return b;
    }();
    return t;
}

std::string Name(SimdLevel level, PixelLayout layout) {
    return std::string(SimdLevelName(level)) +
           (layout == PixelLayout::Bgr24 ? " bgr24" : " bgrx32");
}

// The image the renderer should present at 1:1: the tables' pixel of each source sample,
// turned when asked (an odd width loses its last column then), centred in tw x th with black.
std::vector<uint8_t> ExactImage(const Planes& p, bool turned, int tw, int th, bool bottomUp) {
    // Turning needs an even width so that each pair of result rows falls on one chroma column.
    // With width 7 cut to 6, result rows 0 and 1 read source columns 5 and 4, both of chroma
    // column 2. Uncut, they would read columns 6 and 5, which belong to chroma columns 3 and 2.
    const int sw = turned ? (p.w & ~1) : p.w;
    // A turned picture swaps its sides: 7 x 5 is shown as 5 wide and 6 high.
    const int dw = turned ? p.h : p.w, dh = turned ? sw : p.h;
    const int bpp = bottomUp ? 3 : 4;
    std::vector<uint8_t> out(static_cast<size_t>(tw) * th * bpp, 0);
    // The four-byte format carries 255 in its last byte, in bars and picture alike. It is set for
    // the whole image here because Pixel, called below, fills in just the three colour bytes.
    for (size_t i = 0; !bottomUp && i < out.size(); i += 4) out[i + 3] = 255;
    // The division rounds down, so an odd remainder leaves the larger bar on the right or at the
    // bottom: 5 spare columns become 2 on the left and 3 on the right. The picture must not be
    // larger than the target, or the offsets would turn negative and the writes below would leave
    // the buffer.
    const int x0 = (tw - dw) / 2, y0 = (th - dh) / 2;
    for (int r = 0; r < dh; ++r) {
        for (int c = 0; c < dw; ++c) {
            // Turned: the result's row k, column i is the source's row i, column w - 1 - k.
            const int sr = turned ? c : r;
            // Result row 0 takes the last kept source column and the last row takes column 0,
            // which is a quarter turn counter-clockwise.
            const int sc = turned ? sw - 1 - r : c;
            uint8_t* px = &out[PixelOffset(bottomUp, tw, th, y0 + r, x0 + c)];
            // Chroma is looked up from the source position, after the turn has been undone.
            // Halving the result's row and column instead would pick the wrong sample in a turned
            // picture.
            Tables().Pixel(p.Y(sr, sc), p.U(sr / 2, sc / 2), p.V(sr / 2, sc / 2), px);
        }
    }
    return out;
}

// Reports the first differing byte as a pixel position instead of dumping both images. Rows are
// counted in buffer order, so in a bottom-up image row 0 is the bottom one. A fatal size mismatch
// ends this helper but not the test that called it.
void ExpectSameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int width,
                     int bpp) {
    // The sizes must agree first, because std::mismatch below runs to the end of got and would
    // read past a shorter want.
    ASSERT_EQ(got.size(), want.size());
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    if (diff.first != got.end()) {
        const size_t at = static_cast<size_t>(diff.first - got.begin());
        // With 4 bytes per pixel and a width of 10, byte 101 is pixel 25, so row 2, column 5,
        // channel 1.
        const size_t pixel = at / bpp;
        ADD_FAILURE() << "first difference at pixel row " << pixel / width << " column "
                      << pixel % width << " channel " << at % bpp << ": " << int(*diff.first)
                      << " vs " << int(*diff.second);
    }
}

}  // namespace

// The entries are integers scaled by 65536, so dividing by that gives levels to compare with the
// BT.601 gains. The gains here have three decimals, and their rounding error grows with the
// distance from 16 or 128, which is why the tolerances are not zero.
TEST(ColourTables, HoldTheFixedPointBt601Terms) {
    const CColourTables& t = Tables();
    for (int i = 0; i < 256; ++i) {
        // At 76309 per luma step the gain is about 1.16438, not 1.164. Over the 239 steps from 16
        // to 255 that adds up to about 0.09, just inside the tolerance.
        EXPECT_NEAR(t.Y[i] / 65536.0, 1.164 * (i - 16), 0.1) << i;
        EXPECT_NEAR(t.VR[i] / 65536.0, 1.596 * (i - 128), 0.02) << i;
        EXPECT_NEAR(t.UB[i] / 65536.0, 2.017 * (i - 128), 0.05) << i;
        EXPECT_NEAR(t.UG[i] / 65536.0, 0.392 * (i - 128), 0.05) << i;
        EXPECT_NEAR(t.VG[i] / 65536.0, 0.813 * (i - 128), 0.02) << i;
    }
    // 76309 * 16 is 1220944, so the expected entry is exactly 0: luma 16 adds nothing to a
    // channel.
    EXPECT_EQ(t.Y[16], -1220944 + 76309 * 16);
    // Clamping is checked at both ends of its stated range and on either side of 0 and 255, where
    // a value starts to be cut.
    EXPECT_EQ(t.Clamp(CColourTables::kClampLow), 0);
    EXPECT_EQ(t.Clamp(-1), 0);
    EXPECT_EQ(t.Clamp(0), 0);
    EXPECT_EQ(t.Clamp(200), 200);
    EXPECT_EQ(t.Clamp(255), 255);
    EXPECT_EQ(t.Clamp(256), 255);
    EXPECT_EQ(t.Clamp(CColourTables::kClampHigh), 255);
}

// The scalar result serves as the reference, and each vector level the processor has must
// reproduce it byte for byte. Rounding that differs by one level for a single input is enough to
// fail.
TEST(Conversion, EveryVectorPathGivesTheTableBytesForEveryInput) {
    // Every (y, u, v): each 2 x 2 block carries one (u, v) pair and four luma values; 64 blocks
    // per pair cover all 256 luma values. 4096 x 4096 pixels.
    constexpr int kW = 4096, kH = 4096;
    // There are 2048 x 2048 = 4194304 blocks, exactly 65536 chroma pairs times 64 blocks. Changing
    // kW or kH breaks this match and leaves inputs untested or repeated.
    std::vector<uint8_t> y(static_cast<size_t>(kW) * kH), u(kW / 2 * (kH / 2)), v(u.size());
    for (size_t block = 0; block < u.size(); ++block) {
        // Block 70, for example, is pair 1 with u = 0 and v = 1. It is the seventh block of that
        // pair, so lumaBase is 24 and its four pixels have luma 24 to 27.
        const size_t pair = block / 64;
        const size_t lumaBase = (block % 64) * 4;
        u[block] = static_cast<uint8_t>(pair >> 8);
        v[block] = static_cast<uint8_t>(pair & 255);
        const size_t br = block / (kW / 2), bc = block % (kW / 2);
        for (int k = 0; k < 4; ++k) {
            // k / 2 picks the row inside the block and k % 2 the column, so the lower two values
            // lie in the upper row.
            y[(br * 2 + k / 2) * kW + bc * 2 + k % 2] = static_cast<uint8_t>(lumaBase + k);
        }
    }
    const I420View src{y.data(), u.data(), v.data(), kW, kH, kW, kW / 2};
    for (const PixelLayout layout : {PixelLayout::Bgr24, PixelLayout::Bgrx32}) {
        const int bpp = BytesPerPixel(layout);
        std::vector<uint8_t> tables(static_cast<size_t>(kW) * kH * bpp), fast(tables.size());
        ConvertI420(Tables(), src, {tables.data(), kW * bpp, layout}, SimdLevel::None);
        for (const SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
            if (SupportedSimdLevel(level) != level) continue;  // not on this processor
            SCOPED_TRACE(Name(level, layout));
            // The buffer is used again for the next level. Without the refill, bytes a loop failed
            // to write could still hold the right values from the level before.
            std::fill(fast.begin(), fast.end(), 0x5A);
            ConvertI420(Tables(), src, {fast.data(), kW * bpp, layout}, level);
            ExpectSameBytes(fast, tables, kW, bpp);
        }
    }
}

TEST(Conversion, EveryPathMatchesTheTablesAtEveryWidthHeightAndStride) {
    // Canary bytes around each output row show a write past the row.
    constexpr int kGuard = 8;
    // Widths up to 80 cover rows shorter than one vector step, whole steps of 16 and 32 pixels,
    // and every remainder after them. Odd heights leave a last row without a partner, and odd
    // sizes leave chroma samples that cover fewer than four pixels.
    for (int w = 1; w <= 80; ++w) {
        for (int h = 1; h <= 5; ++h) {
            for (const int pad : {0, 13}) {
                const Planes p = MakePlanes(w, h, static_cast<unsigned>(w * 97 + h * 7 + pad),
                                            Content::Noise, pad, pad);
                const I420View src{p.y.data(), p.u.data(), p.v.data(), w, h, p.strideY, p.strideUV};
                for (const PixelLayout layout : {PixelLayout::Bgr24, PixelLayout::Bgrx32}) {
                    const int bpp = BytesPerPixel(layout);
                    // The guard lies on both sides of each row. A row of 5 pixels at 3 bytes has a
                    // stride of 31, with pixels in bytes 8 to 22, so bytes 7 and 23 are the first
                    // to show a stray write.
                    const ptrdiff_t stride = w * bpp + 2 * kGuard;
                    std::vector<uint8_t> want(static_cast<size_t>(stride) * h, 0xC3);
                    ConvertI420(Tables(), src, {want.data() + kGuard, stride, layout},
                                SimdLevel::None);
                    // The table loop against the single-pixel definition.
                    for (int r = 0; r < h; ++r) {
                        for (int c = 0; c < w; ++c) {
                            uint8_t px[3];
                            Tables().Pixel(p.Y(r, c), p.U(r / 2, c / 2), p.V(r / 2, c / 2), px);
                            const uint8_t* got = &want[r * stride + kGuard + c * bpp];
                            ASSERT_TRUE(std::equal(px, px + 3, got))
                                << w << "x" << h << " pixel " << r << "," << c;
                            if (bpp == 4) {
                                ASSERT_EQ(got[3], 255);
                            }
                        }
                        ASSERT_EQ(want[r * stride + kGuard - 1], 0xC3);
                        ASSERT_EQ(want[r * stride + kGuard + w * bpp], 0xC3);
                    }
                    for (const SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
                        // Both buffers start with the same filler, so comparing them whole checks
                        // the guard bytes of the vector paths together with the pixels.
                        std::vector<uint8_t> got(want.size(), 0xC3);
                        ConvertI420(Tables(), src, {got.data() + kGuard, stride, layout}, level);
                        ASSERT_EQ(got, want)
                            << Name(level, layout) << " " << w << "x" << h << " padding " << pad;
                    }
                }
            }
        }
    }
}

// Calls the kernels directly, without the table loop that finishes a row in ConvertI420. A kernel
// returns how many pixels it converted in each of the two rows, and that count marks where the
// other loop has to take over.
TEST(Conversion, EachVectorLoopConvertsItsWholeStepsAndNothingElse) {
    // The loops alone: they must take every whole step (else the table loop would quietly do
    // all the work) and leave the rest of the row untouched for it.
    struct Loop {
        const char* name;
        SimdLevel level;
        int step;
        PixelLayout layout;
        CRowPairConverter::Kernel kernel;
    };
    // The SSE2 loops are listed when the build targets SSE2, the AVX2 ones in any x86 build.
    // Whether a listed loop may run is therefore decided at run time, by the level check below.
    const Loop loops[] = {
#if defined(__SSE2__)
        {"sse2 bgr24", SimdLevel::Sse2, 16, PixelLayout::Bgr24, &ConvertRowPairSse2Bgr24},
        {"sse2 bgrx32", SimdLevel::Sse2, 16, PixelLayout::Bgrx32, &ConvertRowPairSse2Bgrx32},
#endif
#if defined(__x86_64__) || defined(__i386__)
        {"avx2 bgr24", SimdLevel::Avx2, 32, PixelLayout::Bgr24, &ConvertRowPairAvx2Bgr24},
        {"avx2 bgrx32", SimdLevel::Avx2, 32, PixelLayout::Bgrx32, &ConvertRowPairAvx2Bgrx32},
#endif
    };
    for (const Loop& loop : loops) {
        if (SupportedSimdLevel(loop.level) != loop.level) continue;
        const int bpp = BytesPerPixel(loop.layout);
        // For a step of 16 the widths are 15, 16, 17 and 55, and the loop must report 0, 16, 16
        // and 48 pixels.
        for (const int w : {loop.step - 1, loop.step, loop.step + 1, 3 * loop.step + 7}) {
            const Planes p = MakePlanes(w, 2, static_cast<unsigned>(w));
            std::vector<uint8_t> want(static_cast<size_t>(w) * bpp * 2);
            ConvertI420(Tables(), {p.y.data(), p.u.data(), p.v.data(), w, 2, w, p.strideUV},
                        {want.data(), w * bpp, loop.layout}, SimdLevel::None);
            std::vector<uint8_t> got(want.size(), 0xC3);
            // The second luma row is passed as the first plus w, and the second output row follows
            // the first directly. Both need packed rows: padding in the planes would shift the
            // second row.
            const int32_t done = loop.kernel(p.y.data(), p.y.data() + w, p.u.data(), p.v.data(), w,
                                             got.data(), got.data() + w * bpp);
            ASSERT_EQ(done, w / loop.step * loop.step) << loop.name << " width " << w;
            for (int row = 0; row < 2; ++row) {
                const size_t begin = static_cast<size_t>(row) * w * bpp;
                // Up to split the bytes must equal the table result; from there to the end of the
                // row they must still be the filler.
                const size_t split = begin + static_cast<size_t>(done) * bpp;
                const size_t end = begin + static_cast<size_t>(w) * bpp;
                EXPECT_TRUE(
                    std::equal(got.begin() + begin, got.begin() + split, want.begin() + begin))
                    << loop.name << " width " << w << " row " << row;
                EXPECT_TRUE(std::all_of(got.begin() + split, got.begin() + end,
                                        [](uint8_t b) { return b == 0xC3; }))
                    << loop.name << " wrote past its steps, width " << w;
            }
        }
    }
}

// The result is packed, w rows of h bytes, while the source may have padded rows. For 6 x 4,
// result row 0 is the source's column 5 read from top to bottom. The sizes mix odd and even sides,
// wide, tall and square.
TEST(Conversion, RotationMovesEveryByteWhereItBelongs) {
    for (const auto& s : {std::pair{6, 4}, std::pair{70, 34}, std::pair{33, 65}, std::pair{64, 48},
                          std::pair{354, 290}, std::pair{16, 16}, std::pair{17, 15}}) {
        for (const int pad : {0, 5}) {
            const int w = s.first, h = s.second, stride = w + pad;
            std::vector<uint8_t> src(static_cast<size_t>(stride) * h), dst(size_t(w) * h);
            // The bytes depend on the index alone, so a failure repeats on each run. The padding
            // is filled too, so reading it in place of the picture can show up as a wrong byte.
            for (size_t i = 0; i < src.size(); ++i)
                src[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
            RotatePlaneCounterClockwise(src.data(), w, h, stride, dst.data());
            for (int k = 0; k < w; ++k) {
                for (int i = 0; i < h; ++i) {
                    ASSERT_EQ(dst[static_cast<size_t>(k) * h + i],
                              src[static_cast<size_t>(i) * stride + (w - 1 - k)])
                        << w << "x" << h << " row " << k << " column " << i;
                }
            }
        }
    }
}

// ExactImage works out each expected image pixel by pixel, without the renderer's own layout or
// rotation code. The comparison therefore covers placement, bars, turning and colours together.
TEST(Renderer, AtItsOwnSizeThePictureIsExactlyTheTablesUprightAndTurned) {
    // Odd and even sizes, widths off the vector steps, padded rows and packed ones (stride 0);
    // targets of exactly the picture's size and with bars on one axis.
    const struct {
        int w, h, padY, padUV;
        bool zeroStrides;
    } pictures[] = {{2, 2, 0, 0, true},     {1, 1, 3, 1, false},     {7, 5, 0, 0, true},
                    {7, 5, 9, 4, false},    {33, 17, 16, 8, false},  {354, 8, 0, 0, true},
                    {64, 4, 64, 32, false}, {721, 481, 31, 7, false}};
    for (const auto& pc : pictures) {
        const Planes p = MakePlanes(pc.w, pc.h, static_cast<unsigned>(pc.w * 31 + pc.h),
                                    Content::Noise, pc.padY, pc.padUV);
        for (const bool turned : {false, true}) {
            // A picture one column wide has nothing left to turn once its width is cut to an even
            // number.
            if (turned && pc.w < 2) continue;
            const int dw = turned ? pc.h : pc.w, dh = turned ? (pc.w & ~1) : pc.h;
            // The larger targets grow along one axis, so the other side already fits and the scale
            // stays 1:1. Six extra rows give bars of 3 and 3, five extra columns bars of 2 and 3.
            for (const auto& target :
                 {std::pair{dw, dh}, std::pair{dw, dh + 6}, std::pair{dw + 5, dh}}) {
                for (const PresentFormat format : kFormats) {
                    const bool bottomUp = format == PresentFormat::Bgr24BottomUp;
                    SCOPED_TRACE(std::to_string(pc.w) + "x" + std::to_string(pc.h) +
                                 (turned ? " turned" : "") + " into " +
                                 std::to_string(target.first) + "x" +
                                 std::to_string(target.second) + (bottomUp ? " bgr24" : " bgrx32"));
                    HeadlessVideoWindow window(target.first, target.second, format);
                    CVideoRenderer renderer;
                    // Draw is told full screen in both cases below, so this setting alone decides
                    // whether the picture turns.
                    renderer.SetTurnSetting(turned ? TurnSetting::Always : TurnSetting::Never);
                    ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
                    ASSERT_EQ(renderer.Draw(p.Picture(pc.zeroStrides), true), 0);
                    ASSERT_EQ(window.PresentCount(), 1u);
                    EXPECT_EQ(renderer.Turned(), turned);
                    const HeadlessVideoWindow::Picture got = window.LastPicture();
                    ASSERT_EQ(got.nWidth, target.first);
                    ASSERT_EQ(got.nHeight, target.second);
                    ExpectSameBytes(got.bgr,
                                    ExactImage(p, turned, target.first, target.second, bottomUp),
                                    target.first, bottomUp ? 3 : 4);
                }
            }
        }
    }
}

// Colours and brightness differ between the corners, so a swap of red and blue, a mirrored row or
// an upside-down image each breaks one of the checks.
TEST(Renderer, KnownColoursLandInTheRightPlaceBottomUp) {
    // 4 x 2: the left 2 x 2 block red, the right one blue; the top row brighter than the bottom.
    const std::vector<uint8_t> y = {180, 180, 180, 180, 60, 60, 60, 60};
    // Each 2 x 2 block has one u and one v. On the left v = 240 adds about 179 to red; on the
    // right u = 240 adds about 226 to blue. With luma 180 giving about 191, both sums pass 255 and
    // are clamped.
    const std::vector<uint8_t> u = {90, 240};
    const std::vector<uint8_t> v = {240, 110};
    HeadlessVideoWindow window(4, 2);
    CVideoRenderer renderer;
    ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
    DecodedPicture pic;
    pic.pY = y.data();
    pic.pU = u.data();
    pic.pV = v.data();
    pic.nWidth = 4;
    pic.nHeight = 2;
    ASSERT_EQ(renderer.Draw(pic, false), 0);
    const auto shown = window.LastPicture();
    ASSERT_EQ(shown.bgr.size(), 24u);
    // Buffer row 0 is the picture's bottom row (y = 60); row 1 the top (y = 180).
    const uint8_t* bottomLeft = &shown.bgr[0];
    const uint8_t* topLeft = &shown.bgr[12];
    // Rows are 12 bytes long without padding, so this is the fourth pixel of the second buffer
    // row, three pixels of 3 bytes in.
    const uint8_t* topRight = &shown.bgr[12 + 9];
    EXPECT_GT(topLeft[2], 250);  // red saturates
    EXPECT_LT(topLeft[0], topLeft[2]);
    EXPECT_GT(topRight[0], 250);  // blue saturates
    EXPECT_LT(topRight[2], topRight[0]);
    // Luma 60 gives a red of about 230, below the clamped 255 of the top row, so the two rows can
    // be told apart.
    EXPECT_LT(bottomLeft[2], topLeft[2]);
}

// Draw answers 0 both for a drawn picture and for a skipped one, so the present count is what
// tells them apart. A failed present is the case here in which it answers -1.
TEST(Renderer, NothingIsDrawnWithoutATargetOrAPicture) {
    const Planes p = MakePlanes(8, 4, 1);
    HeadlessVideoWindow window(0, 0);
    CVideoRenderer renderer;
    // A refused Init leaves the object usable: the same renderer is initialised with a real window
    // further down.
    EXPECT_EQ(renderer.Init(nullptr, 320, 240), -1);
    // Not initialised: nothing to draw into.
    EXPECT_EQ(renderer.Draw(p.Picture(), false), 0);
    ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
    const struct {
        int cw, ch;
    } empty[] = {{0, 0}, {-1, -1}, {100, 0}, {0, 100}, {CVideoRenderer::kMaxSide + 1, 10}};
    // A window without any area, or with a side over the limit, is skipped and not treated as an
    // error, in a window and in full screen alike.
    for (const auto& e : empty) {
        window.SetClientSize(e.cw, e.ch);
        EXPECT_EQ(renderer.Draw(p.Picture(), false), 0);
        EXPECT_EQ(renderer.Draw(p.Picture(), true), 0);
    }
    EXPECT_EQ(window.PresentCount(), 0u);
    // Sizes and strides out of range are skipped without reading the planes.
    window.SetClientSize(50, 50);
    const struct {
        int w, h, strideY, strideUV;
    } bad[] = {
        {0, 4, 0, 0},      {-8, 4, 0, 0}, {8, 0, 0, 0},  {8, 4, 7, 0},
        {8, 4, 0, 3},      {8, 4, -8, 4}, {8, 4, 8, -4}, {CVideoRenderer::kMaxSide + 2, 2, 0, 0},
        {8192, 8192, 0, 0}};
    // The pointers still refer to the small 8 x 4 planes, so a size or stride that slipped through
    // could make the renderer read past them. For 8 x 4 the shortest valid strides are 8 and 4,
    // and 0 means packed.
    for (const auto& b : bad) {
        DecodedPicture pic = p.Picture();
        pic.nWidth = b.w;
        pic.nHeight = b.h;
        pic.nStrideY = b.strideY;
        pic.nStrideUV = b.strideUV;
        EXPECT_EQ(renderer.Draw(pic, false), 0) << b.w << "x" << b.h;
    }
    DecodedPicture noPlane = p.Picture();
    noPlane.pV = nullptr;
    EXPECT_EQ(renderer.Draw(noPlane, false), 0);
    EXPECT_EQ(window.PresentCount(), 0u);
    // A window that cannot show the picture makes the draw fail; the next one works again.
    window.SetFailPresent(true);
    EXPECT_EQ(renderer.Draw(p.Picture(), false), -1);
    window.SetFailPresent(false);
    EXPECT_EQ(renderer.Draw(p.Picture(), false), 0);
    // The count is 1 after two attempts, so the failed present was not counted and did not block
    // the next one.
    EXPECT_EQ(window.PresentCount(), 1u);
}

// The window and the renderer are kept for the whole sequence, since bars left over from an
// earlier picture can only show up when the same target is drawn again.
TEST(Renderer, PicturesOfAnotherShapeLeaveNothingBehindInTheBars) {
    // One window, pictures of changing shape, upright and turned: each image is exactly the new
    // picture with black bars, whatever the one before covered.
    HeadlessVideoWindow window(120, 90, PresentFormat::Bgrx32TopDown);
    CVideoRenderer renderer;
    renderer.SetTurnSetting(TurnSetting::Always);
    ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
    const struct {
        int w, h;
        bool turned;
    } steps[] = {{120, 90, false}, {60, 90, false}, {90, 120, true}, {120, 40, false},
                 {121, 90, false}, {90, 60, true},  {120, 90, false}};
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const Planes p = MakePlanes(s.w, s.h, static_cast<unsigned>(s.w * 3 + s.h));
        // With the setting at Always, the full-screen argument is what turns the picture, so each
        // step chooses upright or turned through it.
        ASSERT_EQ(renderer.Draw(p.Picture(), s.turned), 0);
        const int dw = s.turned ? s.h : s.w, dh = s.turned ? (s.w & ~1) : s.h;
        // A picture that fits and touches the target on at least one axis is drawn unscaled. 121 x
        // 90 fails the test: it shrinks to 120 x 89 and leaves a single black row, which the other
        // branch checks.
        if (dw <= 120 && dh <= 90 && (dw == 120 || dh == 90)) {
            // Fits at 1:1: exact, bars included.
            ExpectSameBytes(window.LastPicture().bgr, ExactImage(p, s.turned, 120, 90, false), 120,
                            4);
        } else {
            // Scaled: the bars outside the picture's rectangle are black.
            const TargetRect r = renderer.PictureRect();
            const auto img = window.LastPicture().bgr;
            for (int row = 0; row < 90; ++row) {
                for (int col = 0; col < 120; ++col) {
                    const bool inside =
                        row >= r.y && row < r.y + r.nHeight && col >= r.x && col < r.x + r.nWidth;
                    if (inside) continue;
                    const uint8_t* px = &img[PixelOffset(false, 120, 90, row, col)];
                    ASSERT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 255)
                        << row << "," << col;
                }
            }
        }
    }
}

TEST(Renderer, EveryVectorPathDrawsTheSameImage) {
    // At 1:1 and scaled (up, down by 1.5 and by 2), both formats, upright and turned: the
    // vector conversion and resampling loops give the scalar bytes.
    const Planes p = MakePlanes(203, 117, 5, Content::Camera, 21, 3);
    // The turned target of 117 x 202 is the 1:1 case, as the width of 203 loses a column when
    // turned. 101 x 58 is about half the size and 135 x 78 about two thirds.
    const struct {
        int tw, th;
        bool fullScreen;
    } targets[] = {{203, 117, false}, {640, 360, false}, {117, 202, true}, {90, 250, true},
                   {101, 58, false},  {135, 78, false},  {300, 173, false}};
    for (const auto& t : targets) {
        for (const PresentFormat format : kFormats) {
            std::vector<std::vector<uint8_t>> images;
            for (const SimdLevel level : kLevels) {
                // Each level gets its own window and renderer, so no image can contain pixels
                // drawn by another level.
                HeadlessVideoWindow window(t.tw, t.th, format);
                CVideoRenderer renderer;
                renderer.SetTurnSetting(TurnSetting::Auto);
                renderer.SetSimdLevel(level);
                ASSERT_EQ(renderer.Init(&window, 320, 240), 0);
                ASSERT_EQ(renderer.Draw(p.Picture(), t.fullScreen), 0);
                // This equality holds because the full-screen targets in the list are portrait and
                // the picture is landscape, the combination Auto turns. A landscape full-screen
                // target added to the list would need its own expected value.
                EXPECT_EQ(renderer.Turned(), t.fullScreen);
                images.push_back(window.LastPicture().bgr);
            }
            for (size_t i = 1; i < images.size(); ++i) {
                EXPECT_TRUE(images[i] == images[0])
                    << SimdLevelName(kLevels[i]) << " differs from the tables into " << t.tw << "x"
                    << t.th;
            }
        }
    }
}
