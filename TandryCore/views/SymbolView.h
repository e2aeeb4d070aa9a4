#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// One symbol as a fixed-size widget for layouts, drawn by SymbolPainter; clicks pass
// through it to what holds it.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, qreal pointSize, const QColor& color, QWidget* parent = nullptr,
               QFont::Weight weight = QFont::Normal);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    qreal pointSize_;
    QColor color_;
    QFont::Weight weight_;
};
