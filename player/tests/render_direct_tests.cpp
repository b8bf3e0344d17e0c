// Drawing straight into a window's own buffers: the same image as through Present, bars and all,
// whichever of the window's buffers comes next and however long its rows are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/CVideoRenderer.h"
#include "player/HeadlessVideoWindow.h"
#include "player/tests/render_Fixtures.h"

using rendertest::Content;
using rendertest::MakePlanes;
using rendertest::Planes;

namespace {

TEST(RendererDirect, TheWindowsBuffersGetExactlyTheImagePresentGets) {
    // Shapes that change (bars move, grow and vanish), 1:1 and scaled, upright and turned: each
    // buffer comes back every other picture, holding the picture before last.
    const struct {
        int w, h;
        bool turned;
    } steps[] = {{120, 90, false}, {60, 90, false},  {60, 90, false},   {90, 120, true},
                 {120, 40, false}, {121, 90, false}, {240, 180, false}, {240, 180, false},
                 {90, 60, true},   {120, 90, false}, {120, 90, false},  {33, 17, false}};
    for (const PresentFormat format :
         {PresentFormat::Bgr24BottomUp, PresentFormat::Bgrx32TopDown}) {
        for (const int padding : {0, 36}) {
            SCOPED_TRACE(std::string(format == PresentFormat::Bgr24BottomUp ? "bgr24" : "bgrx32") +
                         " padding " + std::to_string(padding));
            HeadlessVideoWindow copied(120, 90, format);
            HeadlessVideoWindow direct(120, 90, format);
            direct.SetDirect(true, padding);
            CVideoRenderer viaPresent, intoBuffers;
            for (CVideoRenderer* r : {&viaPresent, &intoBuffers}) {
                r->SetTurnSetting(TurnSetting::Always);
                ASSERT_EQ(r->Init(r == &viaPresent ? &copied : &direct, 320, 240), 0);
            }
            unsigned seed = 1;
            for (const auto& s : steps) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
                const Planes p = MakePlanes(s.w, s.h, ++seed, Content::Camera, 7, 3);
                ASSERT_EQ(viaPresent.Draw(p.Picture(), s.turned), 0);
                ASSERT_EQ(intoBuffers.Draw(p.Picture(), s.turned), 0);
                EXPECT_EQ(intoBuffers.Turned(), viaPresent.Turned());
                const auto want = copied.LastPicture();
                const auto got = direct.LastPicture();
                ASSERT_EQ(got.nWidth, want.nWidth);
                ASSERT_EQ(got.nHeight, want.nHeight);
                ASSERT_TRUE(got.bgr == want.bgr);
            }
            EXPECT_EQ(direct.PresentCount(), copied.PresentCount());
        }
    }
}

TEST(RendererDirect, AFailedWindowOrATargetResizedMidwayIsDrawnAfreshNextTime) {
    const Planes a = MakePlanes(64, 48, 3);
    const Planes b = MakePlanes(32, 48, 4);  // narrower: bars on both sides
    HeadlessVideoWindow copied(64, 48, PresentFormat::Bgrx32TopDown);
    HeadlessVideoWindow direct(64, 48, PresentFormat::Bgrx32TopDown);
    direct.SetDirect(true);
    CVideoRenderer viaPresent, intoBuffers;
    ASSERT_EQ(viaPresent.Init(&copied, 64, 48), 0);
    ASSERT_EQ(intoBuffers.Init(&direct, 64, 48), 0);

    // A window that cannot show the image: the draw fails and nothing is counted shown.
    direct.SetFailPresent(true);
    EXPECT_EQ(intoBuffers.Draw(a.Picture(), false), -1);
    EXPECT_EQ(direct.PresentCount(), 0u);
    direct.SetFailPresent(false);

    // Then the window's size changes between pictures; the buffers start over with new memory.
    const struct {
        const Planes* p;
        int tw, th;
    } steps[] = {{&a, 64, 48}, {&b, 64, 48}, {&b, 80, 48}, {&a, 80, 48}, {&b, 64, 48}};
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.tw) + "x" + std::to_string(s.th));
        copied.SetClientSize(s.tw, s.th);
        direct.SetClientSize(s.tw, s.th);
        ASSERT_EQ(viaPresent.Draw(s.p->Picture(), false), 0);
        ASSERT_EQ(intoBuffers.Draw(s.p->Picture(), false), 0);
        ASSERT_TRUE(direct.LastPicture().bgr == copied.LastPicture().bgr);
    }
}

}  // namespace
