#pragma once

#include <QAbstractButton>
#include <QString>


// The options panel's own buttons, each on a style of LiquidGlassStyle.

// The full-width red record button: a white dot, the title and, when shown, the hot key's
// keycap, centred as one row. Pressing shrinks it slightly on a spring.
class PanelRecordButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PanelRecordButton(QWidget* parent = nullptr);

    static constexpr qreal dotSide = 9;
    static constexpr qreal spacing = 8;

    void setKeycapShown(bool shown);
    bool keycapShown() const { return keycapShown_; }
    static QString keycapText();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal pressAmount_ = 0; // 0 released, 1 held down
    bool keycapShown_ = true;
};

// The "Save to" pill: a folder symbol and the folder's name, the two together at most
// `labelWidth` wide, the name shortened in the middle when it does not fit.
class FolderPillButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FolderPillButton(QWidget* parent = nullptr);

    static constexpr qreal labelWidth = 130;
    static constexpr qreal symbolPointSize = 10;
    static constexpr qreal symbolSpacing = 4;

    // The name as drawn.
    QString shownText() const;
    // Width of the symbol, the spacing and the shown name.
    qreal labelContentWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// A text-only button without chrome, in the secondary colour ("Quit Tandry").
class PlainTextButton : public QAbstractButton {
    Q_OBJECT
public:
    PlainTextButton(const QString& text, const QFont& font, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
