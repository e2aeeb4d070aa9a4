#pragma once

#include <QWidget>

class QVariantAnimation;

// The pre-recording countdown: the seconds left in large digits over "Esc to cancel", in a
// fixed 120 × 120 square. A new number rolls in from above as the old one leaves downwards.
// The owner sets the count (0 outside a countdown); cancelling is the host window's Escape.
class CountdownView : public QWidget {
    Q_OBJECT
public:
    explicit CountdownView(QWidget* parent = nullptr);

    void setCount(qint64 count);
    qint64 count() const { return count_; }
    QString numberText() const;

    static constexpr int side = 120;

    QSize sizeHint() const override { return QSize(side, side); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 count_ = 0;
    qint64 previousCount_ = 0;
    qreal transition_ = 1.0; // 0 = previous number, 1 = current
    QVariantAnimation* roll_ = nullptr;
};
