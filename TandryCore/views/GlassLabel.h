#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

// Text in the views' fonts and colours. One line shortened with an ellipsis when the space
// is short, or (wrapping) as many lines as the width needs, breaking inside a word only
// when the word alone is wider than the line. Never takes clicks of its own.
class GlassLabel : public QWidget {
    Q_OBJECT
public:
    GlassLabel(const QString& text, const QFont& font, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    // The primary label colour at `opacity` (default 1).
    void setPrimaryOpacity(qreal opacity);
    void setColor(const QColor& color);
    void setWraps(bool wraps);
    bool wraps() const { return wraps_; }
    // Every digit as wide as the widest one (a single line only): a counting clock keeps
    // its width whatever the font's own digits do.
    void setTabularDigits(bool tabular);
    bool tabularDigits() const { return tabularDigits_; }
    // Whether the text is shown whole (a single line that fits, or any wrapping text).
    bool isFullyShown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wraps_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor currentColor() const;
    qreal naturalWidth() const;

    QString text_;
    qreal primaryOpacity_ = 1.0;
    std::optional<QColor> color_;
    bool wraps_ = false;
    bool tabularDigits_ = false;
};
