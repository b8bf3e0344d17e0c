#include "lvmedia/TestPattern.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "BitmapFont.h"

namespace lvmedia {
namespace {

struct Yuv {
    uint8_t y, u, v;
};

// 75 % colour bars, studio range.
constexpr Yuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

// 0, 1, ..., span, span - 1, ..., 0, ... so the square bounces between the edges.
int Triangle(uint32_t t, int span) {
    if (span <= 0) return 0;
    const uint32_t period = 2u * static_cast<uint32_t>(span);
    const int p = static_cast<int>(t % period);
    return p <= span ? p : static_cast<int>(period) - p;
}

struct Layout {
    int value, firstCamera, cameras, columns;
};
// The multi-picture layouts a device composes: 1-4, 5-8, 9-12, 13-16, 1-8, 9-16, 1-9, 8-16,
// 1-16.
constexpr Layout kLayouts[] = {{17, 1, 4, 2},  {18, 5, 4, 2}, {19, 9, 4, 2},
                               {20, 13, 4, 2}, {21, 1, 8, 3}, {22, 9, 8, 3},
                               {23, 1, 9, 3},  {24, 8, 9, 3}, {25, 1, 16, 4}};

const Layout* LayoutOf(int channelValue) {
    for (const Layout& l : kLayouts) {
        if (l.value == channelValue) return &l;
    }
    return nullptr;
}

}  // namespace

TestPattern::TestPattern(int width, int height) : m_width(width), m_height(height) {
    if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0) {
        throw std::invalid_argument("test pattern size must be even and at least 16 x 16");
    }
    // The widest caption is 8 characters of 6 font columns; keep it within about half the width.
    m_scale = std::max(1, std::min(width / (2 * 8 * (kGlyphWidth + 1)), height / (5 * 9)));
}

void TestPattern::Render(uint32_t frameIndex, int channelValue, const DateTime& clock,
                         Picture& out) const {
    if (out.Width() != m_width || out.Height() != m_height) {
        throw std::invalid_argument("picture size differs from the pattern's");
    }
    const int scroll = static_cast<int>((frameIndex * 2u) % static_cast<uint32_t>(m_width));
    uint8_t* yp = out.Plane(0);
    for (int x = 0; x < m_width; ++x) {
        yp[x] = kBars[((x + scroll) % m_width) * 8 / m_width].y;
    }
    for (int row = 1; row < m_height; ++row) {
        std::memcpy(yp + static_cast<size_t>(row) * m_width, yp, static_cast<size_t>(m_width));
    }
    const int cw = m_width / 2;
    for (int plane = 1; plane <= 2; ++plane) {
        uint8_t* cp = out.Plane(plane);
        for (int x = 0; x < cw; ++x) {
            const Yuv& bar = kBars[((2 * x + scroll) % m_width) * 8 / m_width];
            cp[x] = plane == 1 ? bar.u : bar.v;
        }
        for (int row = 1; row < m_height / 2; ++row) {
            std::memcpy(cp + static_cast<size_t>(row) * cw, cp, static_cast<size_t>(cw));
        }
    }

    const int side = std::max(8, m_height / 8) & ~1;
    FillRect(out, Triangle(frameIndex * 4u, m_width - side) & ~1,
             Triangle(frameIndex * 3u, m_height - side) & ~1, side, side, 235);
    // In a multi-picture layout the caption and the labels fit inside one tile.
    const Layout* layout = LayoutOf(channelValue);
    const int scale = layout ? std::max(1, m_scale * 2 / layout->columns) : m_scale;
    if (layout) DrawLayout(out, layout->firstCamera, layout->cameras, layout->columns, scale);

    char lines[3][24];
    std::snprintf(lines[0], sizeof lines[0], "CH %d", channelValue);
    std::snprintf(lines[1], sizeof lines[1], "%02d:%02d:%02d", clock.hour, clock.minute,
                  clock.second);
    std::snprintf(lines[2], sizeof lines[2], "#%06u", frameIndex % 1000000u);
    const int cell = (kGlyphWidth + 1) * scale;
    const int lineHeight = (kGlyphHeight + 2) * scale;
    size_t longest = 0;
    for (const auto& l : lines) longest = std::max(longest, std::strlen(l));
    const int boxW = (static_cast<int>(longest) * cell + 2 * scale + 1) & ~1;
    const int boxH = (3 * lineHeight + scale + 1) & ~1;
    // A picture too small for the caption shows the moving parts only.
    if (boxW > m_width || 2 * boxH > m_height) return;
    FillRect(out, 0, 0, boxW, boxH, 16);
    for (int i = 0; i < 3; ++i) {
        DrawText(out, scale * 2, scale * 2 + i * lineHeight, lines[i], scale);
    }
}

void TestPattern::DrawLayout(Picture& out, int firstCamera, int cameras, int n, int scale) const {
    for (int i = 1; i < n; ++i) {
        FillRect(out, (i * m_width / n) & ~1, 0, 2, m_height, 235);
        FillRect(out, 0, (i * m_height / n) & ~1, m_width, 2, 235);
    }
    // Labels only where they fit in a quarter of a tile, so small pictures still show what moves.
    const int tileW = m_width / n, tileH = m_height / n;
    if (2 * 16 * scale > tileW || 2 * 11 * scale > tileH) return;
    for (int k = 0; k < cameras; ++k) {
        char label[8];
        std::snprintf(label, sizeof label, "%d", firstCamera + k);
        const int textW = static_cast<int>(std::strlen(label)) * (kGlyphWidth + 1) * scale;
        // Bottom-right corner of the tile, clear of the caption in the first one.
        const int right = (k % n + 1) * m_width / n - 4 * scale;
        const int bottom = (k / n + 1) * m_height / n - 3 * scale;
        const int x = right - textW;
        const int y = bottom - kGlyphHeight * scale;
        FillRect(out, (x - 2 * scale) & ~1, (y - 2 * scale) & ~1, (textW + 3 * scale + 1) & ~1,
                 (11 * scale + 1) & ~1, 16);
        DrawText(out, x, y, label, scale);
    }
}

void TestPattern::DrawText(Picture& out, int x, int y, const char* text, int scale) const {
    uint8_t* yp = out.Plane(0);
    // Each font pixel is a scale x scale square: one clipped run per square row, so a 4K caption
    // costs a few hundred short fills, not a test per picture pixel.
    for (; *text != '\0'; ++text, x += (kGlyphWidth + 1) * scale) {
        const uint8_t* glyph = GlyphFor(*text);
        if (glyph == nullptr) continue;
        for (int gy = 0; gy < kGlyphHeight; ++gy) {
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                if ((glyph[gy] & (0x10 >> gx)) == 0) continue;
                const int x0 = std::max(0, x + gx * scale);
                const int x1 = std::min(m_width, x + (gx + 1) * scale);
                if (x0 >= x1) continue;
                const int y0 = std::max(0, y + gy * scale);
                const int y1 = std::min(m_height, y + (gy + 1) * scale);
                for (int py = y0; py < y1; ++py) {
                    std::memset(yp + static_cast<size_t>(py) * m_width + x0, 235,
                                static_cast<size_t>(x1 - x0));
                }
            }
        }
    }
}

// A grey rectangle (neutral chroma), clipped to the picture; x, y, w, h even.
void TestPattern::FillRect(Picture& out, int x, int y, int w, int h, uint8_t luma) const {
    const int x0 = std::clamp(x, 0, m_width), x1 = std::clamp(x + w, 0, m_width);
    const int y0 = std::clamp(y, 0, m_height), y1 = std::clamp(y + h, 0, m_height);
    if (x0 >= x1 || y0 >= y1) return;
    for (int row = y0; row < y1; ++row) {
        std::memset(out.Plane(0) + static_cast<size_t>(row) * m_width + x0, luma,
                    static_cast<size_t>(x1 - x0));
    }
    const int cw = m_width / 2;
    for (int plane = 1; plane <= 2; ++plane) {
        for (int row = y0 / 2; row < y1 / 2; ++row) {
            std::memset(out.Plane(plane) + static_cast<size_t>(row) * cw + x0 / 2, 128,
                        static_cast<size_t>((x1 - x0) / 2));
        }
    }
}

}  // namespace lvmedia
