/*
 * Tests that the accessible scene built from a pill model names its row, stop button, microphone
 * and hint, with frames in window coordinates (y down). `stopButton` answers in screen coordinates
 * instead. Each test shows the pill through `show`, sets content, a grab point or a bubble, then
 * compares the scene's parts. Converting between the two frames takes the window's 100-point x
 * offset and its 168-point height.
 */
#include "TalverinPill/PillAccessibleScene.h"

#include "TalverinPill/PillModel.h"
#include "fakes/PillMeasureFake.h"

#include <gtest/gtest.h>

#include <functional>

namespace talverin {
namespace {

using Kind = PillContentLayer::Kind;

Rect rect(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

Point middle(const Rect& r) {
    return {r.midX(), r.midY()};
}

// Edges may touch: equal bounds still count as inside.
bool contains(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() &&
           inner.minY() >= outer.minY() && inner.maxY() <= outer.maxY();
}

// A shown pill whose window stands 100 points right of the screen's origin: 500 by 168, its
// shape 300 by 44 with its centre at (350, 82). In the window (y down) that centre is at
// (250, 86).
class PillAccessibleSceneTest : public ::testing::Test {
protected:
    void SetUp() override { show(model); }
    // The shape's screen corner (200, 60) becomes (100, 64) in the window: 200 - 100 across, and
    // 168 - (60 + 44) down.
    static void show(PillModel& pill) {
        pill.setWindow(rect(100, 0, 500, 168));
        pill.move({rect(200, 60, 300, 44), 22, 22, false}, std::nullopt);
        pill.setOpacity(1, std::nullopt);
    }
    // Builds an English face, measuring its text with the fake font measurer.
    static PillFace faceOf(const PillState& state) {
        test::PillMeasureFake fonts;
        return *PillFace::make(state, PillLang::en, std::nullopt, fonts.measure());
    }

    PillModel model;
};

TEST_F(PillAccessibleSceneTest, AStatesRowAndItsStopButtonStandWhereTheShapeIsInTheWindow) {
    const PillFace face = faceOf(PillState::handsFree(3, "one"));
    model.startContent(Kind::state(face), 0);

    const auto scene = PillAccessibleScene::of(model);
    ASSERT_TRUE(scene.row && scene.stop);
    EXPECT_EQ(scene.row->name, face.accessibilityLabel);
    EXPECT_EQ(middle(scene.row->frame), (Point{250, 86}));
    EXPECT_EQ(scene.stop->name, *face.stopLabel);
    EXPECT_TRUE(contains(scene.row->frame, scene.stop->frame));
    EXPECT_FALSE(scene.mic || scene.hint);
    // The button a press hits on the screen is the one the reader names in the window.
    const auto stop = PillAccessibleScene::stopButton(model);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->size, scene.stop->frame.size);
    // Screen to window: x loses the window's 100, and y flips about the height, so the top edge is
    // 168 - maxY.
    EXPECT_EQ((Point{stop->minX() - 100, 168 - stop->maxY()}), scene.stop->frame.origin);

    // A grab point at the corner moves the shape, its centre staying: the row goes with it.
    model.setGrab({0, 0});
    // (400, 64) is (250 + 150, 86 - 22): a smaller window y is a larger screen y, hence +22 for
    // the screen-side stop button.
    EXPECT_EQ(middle(PillAccessibleScene::of(model).row->frame), (Point{400, 64}));
    EXPECT_EQ(middle(*PillAccessibleScene::stopButton(model)),
              (Point{middle(*stop).x + 150, middle(*stop).y + 22}));
}

TEST_F(PillAccessibleSceneTest, TheRestingPillIsAMicrophoneButtonAndItsHintATooltip) {
    struct Case {
        const char* what;
        std::function<void(PillModel&)> set;
        PillAccessibleScene expected;
    };
    using Part = PillAccessibleScene::Part;
    // Expected window frames: the bar's (100, 64) is (200 - 100, 168 - 104); the 32-point disc
    // centres on (250, 86); the bubble's (150, 12) is (250 - 100, 168 - 156).
    const Case cases[] = {
        {"the idle bar is the button, all of it",
         [](PillModel& m) { m.restLabel = "Start dictating"; },
         {std::nullopt, std::nullopt, Part{"Start dictating", rect(100, 64, 300, 44)},
          std::nullopt}},
        {"the microphone content's disc in its middle",
         [](PillModel& m) { m.startContent(Kind::mic("Start dictating", false), 0); },
         {std::nullopt, std::nullopt, Part{"Start dictating", rect(234, 70, 32, 32)},
          std::nullopt}},
        {"the bubble beside the pill reads as its hint",
         [](PillModel& m) {
             m.setBubble({rect(250, 120, 200, 36), "Hold", "Right Alt", {}});
             m.showBubble(true);
         },
         {std::nullopt, std::nullopt, std::nullopt,
          Part{"Hold Right Alt", rect(150, 12, 200, 36)}}},
        {"a hidden shape has nothing to read",
         [](PillModel& m) {
             m.restLabel = "Start dictating";
             // At zero opacity the scene is expected to equal a default-built one, with every part
             // empty.
             m.setOpacity(0, std::nullopt);
         },
         {}},
    };
    for (const Case& c : cases) {
        PillModel pill;
        show(pill);
        c.set(pill);
        // `c.what` names the failing case in the report.
        EXPECT_EQ(PillAccessibleScene::of(pill), c.expected) << c.what;
    }
}

} // namespace
} // namespace talverin
