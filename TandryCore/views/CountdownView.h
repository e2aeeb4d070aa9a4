#pragma once

#include <QWidget>

class QVariantAnimation;

// The pre-recording countdown: the seconds left in large digits over "Esc to cancel", in a
// fixed 120 × 120 square. A new number rolls in from above as the old one leaves downwards.
// The owner sets the count (0 outside a countdown); cancelling is the host window's Escape,
// so the owner hides the hint while the window cannot get that key.
class CountdownView : public QWidget {
    Q_OBJECT
public:
    explicit CountdownView(QWidget* parent = nullptr);

    void setCount(qint64 count);
    qint64 count() const { return count_; }
    QString numberText() const;
    // Whether "Esc to cancel" is drawn; it is by default. The square keeps its size.
    void setHintShown(bool shown);
    bool hintShown() const { return hintShown_; }

    static constexpr int side = 120;

    QSize sizeHint() const override { return QSize(side, side); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 count_ = 0;
    bool hintShown_ = true;
    qint64 previousCount_ = 0;
    qreal transition_ = 1.0; // 0 = previous number, 1 = current
    QVariantAnimation* roll_ = nullptr;
};
