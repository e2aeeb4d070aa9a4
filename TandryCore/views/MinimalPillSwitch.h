#pragma once

#include <QAbstractButton>

#include <functional>

class QVariantAnimation;

// A small on/off capsule whose knob slides between its ends on a spring. Pressing anywhere
// on the capsule inverts the value and reports it through onChange.
class MinimalPillSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit MinimalPillSwitch(qreal width = 32, qreal height = 18, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    // Sets the value without reporting it (the owner's binding changed).
    void setOn(bool on, bool animated = true);

    // The knob at rest for a value: (height − 4) square, 2 points in from the matching end.
    QRectF knobRect(bool on) const;
    // Where the knob is drawn now, in the middle of a slide or at rest.
    QRectF currentKnobRect() const;

    std::function<void(bool)> onChange;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    void slideTo(bool on, bool animated);

    qreal width_;
    qreal height_;
    qreal position_ = 0; // 0 = off end, 1 = on end
    QVariantAnimation* slide_ = nullptr;
};
