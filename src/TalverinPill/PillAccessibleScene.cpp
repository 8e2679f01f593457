#include "TalverinPill/PillAccessibleScene.h"

#include "TalverinPill/PillGeometry.h"
#include "TalverinPill/PillModel.h"
#include "TalverinPill/PillOverlayViews.h"

namespace talverin {

namespace {

// What the hover hint reads: "Hold Right Alt".
std::string hintName(const std::string& lead, const std::string& key) {
    return lead + " " + key;
}

// Where a layer's content sits in the shape, on the screen.
Rect contentFrame(const PillModel& model, const PillContentLayer& layer) {
    return PillGeometry::contentFrame(PillShapeView::layerSize(layer.kind), model.shape().frame(),
                                      model.align());
}

} // namespace

PillAccessibleScene PillAccessibleScene::of(const PillModel& model) {
    PillAccessibleScene scene;
    const Rect& window = model.window();
    // A rectangle of the screen (y up) in the window (y down).
    auto inWindow = [&](const Rect& r) {
        return Rect{toWindow({r.minX(), r.maxY()}, window), r.size};
    };
    const PillShapeState& shape = model.shape();
    if (shape.opacity > 0 && !model.layers().empty()) {
        const PillContentLayer& layer = model.layers().back();
        const Rect content = contentFrame(model, layer);
        if (const PillFace* face = layer.kind.asFace()) {
            scene.row = {face->accessibilityLabel, inWindow(content)};
            if (face->stopLabel)
                scene.stop = {*face->stopLabel, inWindow(PillGeometry::stopRect(content))};
        } else if (const auto* mic = layer.kind.asMic()) {
            // The button is the disc in the middle of its content.
            const double disc = PillMicMetrics::micSize;
            scene.mic = {
                mic->label,
                inWindow({{content.midX() - disc / 2, content.midY() - disc / 2}, {disc, disc}})};
        } else if (const auto* hover = layer.kind.asHover()) {
            scene.hint = {hintName(hover->lead, hover->key), inWindow(content)};
        }
    } else if (shape.opacity > 0 && !model.restLabel.empty()) {
        // The idle bar: a press on it starts dictating as the microphone button does.
        scene.mic = {model.restLabel, inWindow(shape.frame())};
    }
    // The bubble beside the resting pill says what the island's hover form says; the two
    // never show together.
    if (const auto& bubble = model.bubble(); bubble && model.bubbleVisible())
        scene.hint = {hintName(bubble->lead, bubble->key), inWindow(bubble->frame)};
    return scene;
}

std::optional<Rect> PillAccessibleScene::stopButton(const PillModel& model) {
    const auto& layers = model.layers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const PillFace* face = it->kind.asFace();
        if (!face)
            continue;
        if (!face->stop())
            return std::nullopt;
        return PillGeometry::stopRect(contentFrame(model, *it));
    }
    return std::nullopt;
}

} // namespace talverin
