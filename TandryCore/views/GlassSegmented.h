#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>

class QVariantAnimation;

// A segmented picker on a frosted card. One segment per option, in order, each an equal
// share of the row; the selected one sits on a highlight that slides to the next selection
// on a spring. The selection is the owner's: a press reports the pressed index through
// onSelect (also when it is already selected) and the owner answers with setSelection.
class GlassSegmented : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString title;
        QString symbol; // empty: text only
    };

    GlassSegmented(QList<Segment> segments, bool compact, QWidget* parent = nullptr);

    // −1 (or any index outside the list) selects nothing: no highlight, every segment dimmed.
    void setSelection(int index);
    int selection() const { return selection_; }
    bool isCompact() const { return compact_; }
    // Compact pickers never show symbols, even when given.
    bool showsSymbols() const;

    QRectF segmentRect(int index) const;
    // Where the highlight is drawn now; empty when nothing is selected.
    QRectF highlightRect() const { return highlight_; }

    std::function<void(int)> onSelect;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int indexAt(QPointF pos) const;
    qreal cardRadius() const { return compact_ ? 11 : 14; }
    qreal highlightRadius() const { return compact_ ? 8 : 11; }
    void moveHighlight(bool animated);

    QList<Segment> segments_;
    bool compact_;
    int selection_ = -1;
    int pressed_ = -1;
    QRectF highlight_;
    QVariantAnimation* slide_ = nullptr;
};
