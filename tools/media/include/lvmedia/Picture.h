#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lvmedia {

// One planar I420 picture: Y (width x height), then U and V (each half size both ways, rounded
// up). Each plane's stride equals its width. Width and height are even, at least 2.
class Picture {
public:
    Picture(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // plane 0 = Y, 1 = U, 2 = V.
    uint8_t* Plane(int plane) { return m_data.data() + Offset(plane); }
    const uint8_t* Plane(int plane) const { return m_data.data() + Offset(plane); }
    int Stride(int plane) const { return plane == 0 ? m_width : m_width / 2; }
    int PlaneHeight(int plane) const { return plane == 0 ? m_height : m_height / 2; }
    // All three planes back to back, the layout the player's picture buffer uses.
    const std::vector<uint8_t>& Bytes() const { return m_data; }

private:
    size_t Offset(int plane) const;

    int m_width;
    int m_height;
    std::vector<uint8_t> m_data;
};

}  // namespace lvmedia
