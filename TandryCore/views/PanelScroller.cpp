#include "views/PanelScroller.h"

#include <QScrollBar>

PanelScroller::PanelScroller(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    // The glass beneath shows through: nothing of the scroller paints a background.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAttribute(Qt::WA_TranslucentBackground);
    setWidget(content);
    content->setAutoFillBackground(false);
    // Thin and quiet on the glass; its own style only, so the panel's controls keep theirs.
    verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 4px 1px 4px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 140); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}

void PanelScroller::setHeightLimit(int limit)
{
    limit = std::max(0, limit);
    if (limit == heightLimit_)
        return;
    heightLimit_ = limit;
    updateGeometry();
}

QSize PanelScroller::contentSize() const
{
    const QWidget* content = widget();
    if (!content)
        return {};
    QSize size = content->sizeHint().expandedTo(content->minimumSizeHint());
    // A fixed or bounded panel keeps its bounds, as on a card of its own.
    size = size.boundedTo(content->maximumSize()).expandedTo(content->minimumSize());
    if (content->hasHeightForWidth())
        size.setHeight(content->heightForWidth(size.width()));
    return size;
}

bool PanelScroller::scrolls() const { return heightLimit_ > 0 && contentSize().height() > heightLimit_; }

QSize PanelScroller::sizeHint() const
{
    QSize size = contentSize();
    if (scrolls())
        size = QSize(size.width() + verticalScrollBar()->sizeHint().width(), heightLimit_);
    return size;
}
