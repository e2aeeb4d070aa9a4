#pragma once

#include <QScrollArea>

// Holds the options panel on its glass card so that it fits a short screen: up to the
// height limit it is exactly the panel's natural size; past it the card stops at the limit
// and the panel scrolls, with a thin bar beside it, every control at its own size.
class PanelScroller : public QScrollArea {
    Q_OBJECT
public:
    explicit PanelScroller(QWidget* content, QWidget* parent = nullptr);

    // The tallest the card may be, in points; 0 (the default) for no limit.
    void setHeightLimit(int limit);
    int heightLimit() const { return heightLimit_; }
    // Whether the panel is taller than the limit and scrolls.
    bool scrolls() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QSize contentSize() const;

    int heightLimit_ = 0;
};
