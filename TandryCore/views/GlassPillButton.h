#pragma once

#include <QAbstractButton>

// A capsule text button in GlassPillButtonStyle; the capsule takes the clicks.
class GlassPillButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit GlassPillButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};
