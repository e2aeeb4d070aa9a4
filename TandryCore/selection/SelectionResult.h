#pragma once

#include <QPointer>
#include <QRectF>
#include <QScreen>

#include <cstdint>
#include <variant>

// What the user picked to record. Rectangles are in Qt's global coordinates (logical
// pixels, y down), like every window of the program.
struct SelectionResult {
    struct Display {
        QPointer<QScreen> screen;
    };
    struct Window {
        uint32_t windowID = 0; // the X11 window
        QPointer<QScreen> screen; // the display showing the largest part of it
    };
    struct Area {
        QPointer<QScreen> screen; // where the drag began
        QRectF rect;              // whole numbers, inside that screen, at least 40 × 40
    };

    std::variant<Display, Window, Area> target;

    static SelectionResult display(QScreen* screen) { return {Display{screen}}; }
    static SelectionResult window(uint32_t windowID, QScreen* screen) { return {Window{windowID, screen}}; }
    static SelectionResult area(QScreen* screen, const QRectF& rect) { return {Area{screen, rect}}; }

    // The screen the countdown and the HUD appear on.
    QScreen* screen() const
    {
        return std::visit([](const auto& t) -> QScreen* { return t.screen.data(); }, target);
    }
    const Area* areaTarget() const { return std::get_if<Area>(&target); }
};
