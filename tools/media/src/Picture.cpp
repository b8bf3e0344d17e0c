/*
 * Allocates the three planes as one zero-filled block and finds each by offset.
 */
#include "lvmedia/Picture.h"

#include <stdexcept>

namespace lvmedia {

Picture::Picture(int width, int height) : m_width(width), m_height(height) {
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || width > 8192 ||
        height > 8192) {
        throw std::invalid_argument("picture size must be even, 2..8192");
    }
    const size_t luma = static_cast<size_t>(width) * height;
    m_data.assign(luma + luma / 2, 0);
}

size_t Picture::Offset(int plane) const {
    const size_t luma = static_cast<size_t>(m_width) * m_height;
    if (plane <= 0) return 0;
    // Each chroma plane is a quarter of luma: at 352 x 288, U starts at 101376 and V at 126720.
    return plane == 1 ? luma : luma + luma / 4;
}

}  // namespace lvmedia
