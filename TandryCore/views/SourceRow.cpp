/*
 * Lays out one capture-source row: a round icon, a title above either a device pull-down or a
 * subtitle, and a switch at the end. setContent stores the whole Content and pushes it into each
 * child. The switch and the menu only report back through onToggle and onSelectDevice and never
 * change the row themselves. What the row shows therefore comes from the owner's next setContent.
 * The pull-down builds a fresh menu from the stored content on every click.
 */
#include "views/SourceRow.h"

#include "views/GlassLabel.h"
#include "views/LiquidGlassStyle.h"
#include "views/MinimalPillSwitch.h"
#include "views/SymbolPainter.h"

#include <QAction>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr qreal iconSide = 24;
constexpr qreal symbolPointSize = 12;
constexpr int symbolFadeMs = 180;

// The row's round icon. A new symbol cross-fades over the old one.
class SourceIcon : public QWidget {
public:
    explicit SourceIcon(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(int(iconSide), int(iconSide));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        fade_ = new QVariantAnimation(this);
        fade_->setDuration(symbolFadeMs);
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            progress_ = value.toReal();
            update();
        });
    }

    // Only a changed symbol fades: the old one moves to previous_ and fades out while the new one
    // fades in. The first symbol, or one set while the icon is hidden, gets progress 1 and appears
    // at once with no animation.
    void set(const QString& symbol, bool on)
    {
        if (symbol != symbol_) {
            previous_ = symbol_;
            symbol_ = symbol;
            progress_ = previous_.isEmpty() || !isVisible() ? 1.0 : 0.0;
            if (progress_ < 1.0)
                fade_->start();
        }
        // The on state applies immediately, without a fade. It sets both the disc tint (0.12
        // against 0.06) and the symbol's strength (full against 0.45).
        on_ = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(TD::primary(palette(), on_ ? 0.12 : 0.06));
        painter.drawEllipse(QRectF(0, 0, iconSide, iconSide));
        const QColor color = TD::primary(palette(), on_ ? 1.0 : 0.45);
        const QPointF centre(iconSide / 2, iconSide / 2);
        // The old symbol is drawn only mid-fade. At progress 0.25 it shows at opacity 0.75 and the
        // new one at 0.25.
        if (progress_ < 1.0 && !previous_.isEmpty()) {
            painter.setOpacity(1.0 - progress_);
            SymbolPainter::paint(painter, previous_, centre, symbolPointSize, color, QFont::DemiBold);
        }
        painter.setOpacity(progress_);
        SymbolPainter::paint(painter, symbol_, centre, symbolPointSize, color, QFont::DemiBold);
    }

private:
    QString symbol_;
    QString previous_;
    bool on_ = false;
    qreal progress_ = 1.0;
    QVariantAnimation* fade_ = nullptr;
};

// The borderless pull-down: the chosen name, shortened at the end, and a small chevron.
class DeviceMenuButton : public QAbstractButton {
public:
    explicit DeviceMenuButton(const SourceRow* row, QWidget* parent)
        : QAbstractButton(parent)
        , row_(row)
    {
        setFont(TD::font(10.5, QFont::Medium));
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // Each click builds a new menu from the row's current content and opens it just below the
        // button's bottom-left corner.
        connect(this, &QAbstractButton::clicked, this, [this] {
            QMenu* menu = row_->makeDeviceMenu(this);
            // Without WA_DeleteOnClose, every click would leave one more menu alive as a child of
            // the button.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(mapToGlobal(QPoint(0, height())));
        });
    }

    static constexpr qreal chevronPointSize = 7;
    static constexpr qreal chevronSpacing = 2;

    // The hint asks for the full text plus the chevron. The Maximum policy lets layouts shrink the
    // button down to the chevron-only minimum, and paintEvent then elides the text to fit.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        const qreal width = metrics.horizontalAdvance(text()) + chevronSpacing + SymbolPainter::side(chevronPointSize);
        return QSize(int(std::ceil(width)), int(std::ceil(metrics.height())));
    }
    QSize minimumSizeHint() const override
    {
        return QSize(int(std::ceil(chevronSpacing + SymbolPainter::side(chevronPointSize))), sizeHint().height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QColor color = isDown() ? TD::primary(palette(), 0.8) : TD::secondary(palette());
        const qreal chevron = SymbolPainter::side(chevronPointSize);
        const QFontMetricsF metrics(font());
        // The text is elided into the width the chevron leaves, and the chevron is drawn right
        // after the visible text rather than at the widget's right edge.
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, width() - chevronSpacing - chevron);
        const qreal textWidth = metrics.horizontalAdvance(shown);
        painter.setFont(font());
        painter.setPen(color);
        painter.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        SymbolPainter::paint(painter, "chevron.down", QPointF(textWidth + chevronSpacing + chevron / 2, height() / 2.0),
                             chevronPointSize, color, QFont::Bold);
    }

private:
    const SourceRow* row_;
};

// Draws the checkmark into a 32-pixel pixmap at device ratio 2, so it shows as 16 points. It uses
// the menu palette's text colour.
QIcon checkmarkIcon(const QPalette& palette)
{
    constexpr int side = 16;
    QPixmap pixmap(side * 2, side * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    SymbolPainter::paint(painter, "checkmark", QPointF(side / 2.0, side / 2.0), 11, palette.color(QPalette::Text),
                         QFont::DemiBold);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

SourceRow::SourceRow(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);

    icon_ = new SourceIcon(this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout();
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    title_ = new GlassLabel(QString(), TD::font(12, QFont::Medium), this);
    column->addWidget(title_);
    menuButton_ = new DeviceMenuButton(this, this);
    menuButton_->setObjectName("deviceMenu");
    column->addWidget(menuButton_, 0, Qt::AlignLeft);
    subtitle_ = new GlassLabel(QString(), TD::font(10.5, QFont::Medium), this);
    subtitle_->setPrimaryOpacity(0.5);
    column->addWidget(subtitle_);
    row->addLayout(column, 1);

    row->addSpacing(6);
    switch_ = new MinimalPillSwitch(32, 18, this);
    switch_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    switch_->onChange = [this](bool on) {
        if (onToggle)
            onToggle(on);
    };

    // Both start hidden; setContent decides which of them, if either, appears.
    menuButton_->hide();
    subtitle_->hide();
}

// Returns a device's name only when the row chooses devices and selectedID matches a listed
// device. When there is no id, or the id is missing from the list, it returns defaultName.
QString SourceRow::selectedName(const Content& content)
{
    if (content.choosesDevice && content.selectedID) {
        for (const CaptureDevice& device : content.devices)
            if (device.id == *content.selectedID)
                return device.name;
    }
    return content.defaultName;
}

// The menu needs a non-empty device list. showsSubtitle requires the menu to be absent, so the two
// are never shown together.
bool SourceRow::showsDeviceMenu() const { return content_.choosesDevice && !content_.devices.isEmpty(); }

bool SourceRow::showsSubtitle() const { return !showsDeviceMenu() && content_.subtitle.has_value(); }

void SourceRow::setContent(const Content& content)
{
    content_ = content;
    // The cast relies on icon_ only ever being the SourceIcon made in the constructor.
    static_cast<SourceIcon*>(icon_)->set(content.symbol, content.isOn);
    title_->setText(content.title);
    switch_->setOn(content.isOn);
    menuButton_->setText(selectedName());
    menuButton_->setVisible(showsDeviceMenu());
    subtitle_->setText(content.subtitle.value_or(QString()));
    subtitle_->setVisible(showsSubtitle());
}

QMenu* SourceRow::makeDeviceMenu(QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    const QIcon check = checkmarkIcon(menu->palette());
    // The callback holds a QPointer, so a choice that arrives after the row is destroyed does
    // nothing. The const_cast exists only because QPointer needs a non-const object.
    const QPointer<SourceRow> self(const_cast<SourceRow*>(this));
    const auto choose = [self](std::optional<QString> id) {
        if (self && self->onSelectDevice)
            self->onSelectDevice(std::move(id));
    };
    // The first entry means no specific device: it sends nullopt and is checked when selectedID is
    // empty.
    QAction* fallback = menu->addAction(content_.defaultName, menu, [choose] { choose(std::nullopt); });
    if (!content_.selectedID)
        fallback->setIcon(check);
    menu->addSeparator();
    for (const CaptureDevice& device : content_.devices) {
        // Each entry captures its own id by value, so what it sends does not depend on content_ at
        // the time it is chosen.
        QAction* item = menu->addAction(device.name, menu, [choose, id = device.id] { choose(id); });
        // An empty selectedID compares unequal to every id, so in that case no device entry is
        // checked.
        if (content_.selectedID == device.id)
            item->setIcon(check);
    }
    return menu;
}
