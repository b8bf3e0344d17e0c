#pragma once

#include "lvmedia/StreamSource.h"
#include "tools/lvsim/FrameSource.h"

namespace lvsim {

// The moving test picture, encoded and packed as it is made, with the wall clock in it.
class PatternSource : public FrameSource {
public:
    explicit PatternSource(const lvmedia::StreamSettings& settings) : m_source(settings) {}
    bool NextFrame(std::vector<uint8_t>& out) override {
        return m_source.Next(lvmedia::DateTime::Now(), out);
    }

private:
    lvmedia::StreamSource m_source;
};

}  // namespace lvsim
