#pragma once

#include "views/LiquidGlassStyle.h"

#include <QAbstractButton>
#include <QFont>
#include <QString>

class QVariantAnimation;

// A round button showing one symbol, in GlassIconButtonStyle. A change of symbol cross-fades
// the old one out and the new one in. Only the circle takes clicks.
class GlassIconButton : public QAbstractButton {
    Q_OBJECT
public:
    GlassIconButton(const QString& symbol, GlassIconButtonStyle style, QWidget* parent = nullptr);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& symbol, bool animated = true);
    const GlassIconButtonStyle& style() const { return style_; }
    void setTint(std::optional<QColor> tint);
    // Defaults: the style's 12 points, semibold.
    void setSymbolFont(qreal pointSize, QFont::Weight weight);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    GlassIconButtonStyle style_;
    QString symbol_;
    QString previousSymbol_;
    qreal symbolPointSize_ = GlassIconButtonStyle::symbolPointSize;
    QFont::Weight symbolWeight_ = QFont::DemiBold;
    qreal transition_ = 1.0; // 0 = previous symbol, 1 = current symbol
    QVariantAnimation* transitionAnimation_ = nullptr;
};
