#pragma once

// Pictures and reference conversions shared by the renderer's tests.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "player/VideoDecoder.h"

namespace rendertest {

// An I420 picture whose rows may be longer than the picture (padding filled with noise, so a
// converter that reads it as picture shows it). Each plane is exactly rows x stride bytes, so
// ASan sees any read past the last row.
struct Planes {
    int w = 0, h = 0;
    int strideY = 0, strideUV = 0;
    std::vector<uint8_t> y, u, v;

    int ChromaWidth() const { return (w + 1) / 2; }
    int ChromaHeight() const { return (h + 1) / 2; }
    uint8_t Y(int row, int col) const { return y[static_cast<size_t>(row) * strideY + col]; }
    uint8_t U(int row, int col) const { return u[static_cast<size_t>(row) * strideUV + col]; }
    uint8_t V(int row, int col) const { return v[static_cast<size_t>(row) * strideUV + col]; }
    // strides 0 when packed, as decoders that copy hand them over
    DecodedPicture Picture(bool zeroStrides = false) const {
        DecodedPicture p;
        p.pY = y.data();
        p.pU = u.data();
        p.pV = v.data();
        p.nWidth = w;
        p.nHeight = h;
        p.nStrideY = zeroStrides ? 0 : strideY;
        p.nStrideUV = zeroStrides ? 0 : strideUV;
        return p;
    }
};

// What the picture holds.
enum class Content {
    Noise,   // every byte random: the worst case for resampling
    Camera,  // gradients, bars and a square: what a camera shows
};

inline Planes MakePlanes(int w, int h, unsigned seed, Content content = Content::Noise,
                         int padY = 0, int padUV = 0) {
    std::mt19937 rng(seed);
    Planes p;
    p.w = w;
    p.h = h;
    p.strideY = w + padY;
    p.strideUV = p.ChromaWidth() + padUV;
    p.y.resize(static_cast<size_t>(p.strideY) * h);
    p.u.resize(static_cast<size_t>(p.strideUV) * p.ChromaHeight());
    p.v.resize(p.u.size());
    for (auto* plane : {&p.y, &p.u, &p.v}) {
        for (auto& b : *plane) b = static_cast<uint8_t>(rng());
    }
    if (content == Content::Camera) {
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                int val = 20 + (c * 200) / w + (r * 30) / h;
                if ((c / 40 + r / 30) % 5 == 0) val = 230 - r % 40;
                if (c > w / 3 && c < w / 2 && r > h / 3 && r < h / 2) val = 235;
                p.y[static_cast<size_t>(r) * p.strideY + c] = static_cast<uint8_t>(val);
            }
        }
        for (int r = 0; r < p.ChromaHeight(); ++r) {
            for (int c = 0; c < p.ChromaWidth(); ++c) {
                const size_t i = static_cast<size_t>(r) * p.strideUV + c;
                p.u[i] = static_cast<uint8_t>(60 + (c * 140) / p.ChromaWidth());
                p.v[i] = static_cast<uint8_t>(200 - (r * 130) / p.ChromaHeight());
            }
        }
    }
    return p;
}

inline uint8_t ClampFloor(double x) {
    const double f = std::floor(x);
    return static_cast<uint8_t>(f < 0 ? 0 : (f > 255 ? 255 : f));
}

// BGR of one pixel straight from the BT.601 formulas, in floating point.
inline void Bt601(double y, double u, double v, uint8_t* bgr) {
    const double yy = 1.164 * (y - 16);
    bgr[0] = ClampFloor(yy + 2.017 * (u - 128));
    bgr[1] = ClampFloor(yy - 0.392 * (u - 128) - 0.813 * (v - 128));
    bgr[2] = ClampFloor(yy + 1.596 * (v - 128));
}

// Offset of pixel (row, col) of a w x h image in bytes: bottom-up BGR24 or top-down BGRX32.
inline size_t PixelOffset(bool bottomUp, int w, int h, int row, int col) {
    return bottomUp ? (static_cast<size_t>(h - 1 - row) * w + col) * 3
                    : (static_cast<size_t>(row) * w + col) * 4;
}

}  // namespace rendertest
