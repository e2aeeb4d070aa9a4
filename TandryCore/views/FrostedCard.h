#pragma once

#include <QWidget>

// A plain container drawn as a frosted card (FrostedCardModifier). Adds no padding: the
// caller's layout pads the content.
class FrostedCard : public QWidget {
    Q_OBJECT
public:
    explicit FrostedCard(qreal cornerRadius = 14, QWidget* parent = nullptr);

    qreal cornerRadius() const { return cornerRadius_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal cornerRadius_;
};
