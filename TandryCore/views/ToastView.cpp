/*
 * Builds the toast's widgets from a ToastModel's content and rebuilds them whenever the model
 * reports that its content changed. The constructor wires the model's signals and calls rebuild().
 * rebuild() discards the old content widget, makes a fresh one holding either the saved layout or
 * the error layout, then asks the owner to re-query the size. Actions go out through
 * DesktopServices, the model's onClose and the owner's onOpenSettings, and each is checked at
 * click time. ThumbnailButton reads the thumbnail from the model on every paint, so a new
 * thumbnail only needs a repaint, not a rebuild.
 */
#include "views/ToastView.h"

#include "pipeline/RecordingFileNamer.h"
#include "views/DesktopServices.h"
#include "views/GlassIconButton.h"
#include "views/GlassLabel.h"
#include "views/GlassPillButton.h"
#include "views/LiquidGlassStyle.h"
#include "views/SymbolPainter.h"
#include "views/SymbolView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The recording's tile: its thumbnail (or a dark tile before there is one) under a play
// symbol, in a rounded frame.
class ThumbnailButton : public QAbstractButton {
public:
    // A QPointer, so paint sees null once the model is destroyed and draws only the dark tile.
    ThumbnailButton(QPointer<ToastModel> model, QWidget* parent)
        : QAbstractButton(parent)
        , model_(std::move(model))
    {
        // Matches the 96 × 60 tile that paintEvent draws.
        setFixedSize(96, 60);
        setFocusPolicy(Qt::NoFocus);
        setToolTip("Play");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF tile(0, 0, 96, 60);
        QPainterPath shape;
        shape.addRoundedRect(tile, 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.35f));
        painter.drawPath(shape);
        if (model_ && model_->thumbnail() && !model_->thumbnail()->isNull()) {
            const QImage& image = *model_->thumbnail();
            // Scaled to cover the tile, then centred. A 1920 × 1080 image becomes about 106.7 ×
            // 60, so about 5.3 units are cut from each side by the clip.
            const QSizeF filled = QSizeF(image.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(tile.center().x() - filled.width() / 2, tile.center().y() - filled.height() / 2, filled.width(),
                                filled.height());
            painter.save();
            // Clipping to the rounded shape trims both the overflow and the corners.
            painter.setClipPath(shape);
            painter.drawImage(target, image);
            painter.restore();
        }
        // The play symbol's soft shadow: a few faint offsets around it.
        const QPointF center = tile.center();
        // Each of the four copies has a quarter of 0.33 alpha, so where they overlap near the mark
        // the darkness adds up. Drawn 15% larger (14.95 points), the shadow reaches past the
        // mark's edge.
        const QColor shadow = QColor::fromRgbF(0, 0, 0, 0.33f / 4);
        for (const QPointF offset : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1.5)})
            SymbolPainter::paint(painter, "play.fill", center + offset, 13 * 1.15, shadow, QFont::Bold);
        // A dark edge hugging the mark: the soft shadow alone vanishes on a white first
        // frame, and the white mark with it.
        const QColor edge = QColor::fromRgbF(0, 0, 0, 0.45f);
        // Eight copies at the mark's own size, each offset by one unit at 45° steps, form a thin
        // ring around the white mark.
        for (int step = 0; step < 8; ++step) {
            const qreal angle = step * M_PI / 4;
            SymbolPainter::paint(painter, "play.fill", center + QPointF(std::cos(angle), std::sin(angle)), 13, edge,
                                 QFont::Bold);
        }
        // Drawn last, so the white mark sits on top of the ring and the shadow.
        SymbolPainter::paint(painter, "play.fill", center, 13, Qt::white, QFont::Bold);
        strokeInside(painter, tile, 9, QColor::fromRgbF(1, 1, 1, 0.15f), 0.75);
    }

private:
    QPointer<ToastModel> model_;
};

GlassIconButton* makeCloseButton(QWidget* parent)
{
    auto* close = new GlassIconButton("xmark", GlassIconButtonStyle{std::nullopt, 20}, parent);
    close->setSymbolFont(9, QFont::Bold);
    close->setObjectName("close");
    close->setFocusPolicy(Qt::NoFocus);
    return close;
}

} // namespace

ToastView::ToastView(ToastModel* model, DesktopServices* services, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , services_(services)
{
    // Must exist before rebuild(), which adds the content widget to layout().
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    setFixedWidth(fixedWidth);
    if (model_) {
        connect(model_, &ToastModel::contentChanged, this, &ToastView::rebuild);
        // Repaints in place. The tile is found by its object name because rebuild() replaces it.
        connect(model_, &ToastModel::thumbnailChanged, this, [this] {
            if (content_)
                content_->update();
            for (QWidget* child : findChildren<QWidget*>("thumbnail"))
                child->update();
        });
    }
    // Builds the first content. Later changes arrive through contentChanged.
    rebuild();
}

QString ToastView::byteCountText(int64_t bytes)
{
    // One decimal in SI units (powers of 1000), with the default locale's decimal mark.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString ToastView::subtitleText(const ToastContent::Saved& saved)
{
    return QString::fromStdString(RecordingFileNamer::formatDuration(saved.duration)) + QString::fromUtf8(" · ")
        + byteCountText(saved.bytes);
}

QSize ToastView::sizeHint() const
{
    return QSize(fixedWidth, heightForWidth(fixedWidth));
}

int ToastView::heightForWidth(int w) const
{
    // The empty layout takes no height.
    if (!content_)
        return 0;
    QLayout* inner = content_->layout();
    // Wrapping labels make the content height-for-width, so the height follows the fixed width
    // whenever the layout can report it.
    return inner->hasHeightForWidth() ? inner->totalHeightForWidth(w) : inner->totalSizeHint().height();
}

void ToastView::rebuild()
{
    if (content_) {
        // A control of the old layout may be the one whose action replaced the content.
        content_->hide();
        // Detaching at once means findChildren no longer sees the old thumbnail. deleteLater waits
        // until the clicked control's signal has returned.
        content_->setParent(nullptr);
        content_->deleteLater();
        content_ = nullptr;
    }
    // A destroyed or null model is treated like a model with no content.
    const std::optional<ToastContent>& content = model_ ? model_->content() : std::optional<ToastContent>();
    if (!content) {
        layout_ = Layout::empty;
        // Lets the owner re-query the height, now 0.
        updateGeometry();
        return;
    }
    content_ = new QWidget(this);
    // Reads onClose when clicked, so a callback set after the build is still used. With no model
    // or no callback, the click does nothing.
    const auto close = [this] {
        if (model_ && model_->onClose)
            model_->onClose();
    };

    if (const auto* saved = std::get_if<ToastContent::Saved>(&content->kind)) {
        layout_ = Layout::saved;
        // Captured by value in each button's handler, so the handlers keep this content's path.
        const std::filesystem::path file = saved->url;
        auto* row = new QHBoxLayout(content_);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);

        auto* thumbnail = new ThumbnailButton(model_, content_);
        thumbnail->setObjectName("thumbnail");
        connect(thumbnail, &QAbstractButton::clicked, this, [this, file] {
            if (services_)
                services_->openWithDefaultApplication(file);
        });
        row->addWidget(thumbnail, 0, Qt::AlignVCenter);

        auto* column = new QVBoxLayout();
        column->setSpacing(6);
        auto* header = new QHBoxLayout();
        header->setSpacing(8);
        auto* titles = new QVBoxLayout();
        titles->setSpacing(1);
        // The recovered flag only changes the title text. Everything else in the saved layout is
        // the same.
        auto* title = new GlassLabel(saved->recovered ? "Recording recovered" : "Recording saved",
                                     TD::font(12, QFont::DemiBold), content_);
        title->setObjectName("title");
        auto* subtitle = new GlassLabel(subtitleText(*saved), TD::font(10.5, QFont::Medium), content_);
        subtitle->setObjectName("subtitle");
        subtitle->setPrimaryOpacity(0.5);
        // The label itself ignores the mouse so its tool tip lives on a holder that does not.
        subtitle->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // Only the file name, without its directory.
        subtitle->setToolTip(QString::fromStdString(file.filename().string()));
        titles->addWidget(title);
        titles->addWidget(subtitle);
        if (saved->note) {
            auto* note = new GlassLabel(QString::fromStdString(*saved->note), TD::font(10.5, QFont::Medium), content_);
            note->setObjectName("note");
            note->setPrimaryOpacity(0.5);
            note->setWraps(true);
            titles->addWidget(note);
        }
        // Stretch 1 gives the titles the spare width and pushes the close button to the right.
        header->addLayout(titles, 1);
        auto* closeButton = makeCloseButton(content_);
        connect(closeButton, &QAbstractButton::clicked, this, close);
        header->addWidget(closeButton, 0, Qt::AlignVCenter);
        column->addLayout(header);

        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(6);
        auto* show = new GlassPillButton("Show in Folder", content_);
        show->setObjectName("showInFolder");
        auto* copy = new GlassPillButton("Copy", content_);
        copy->setObjectName("copy");
        for (QAbstractButton* button : {static_cast<QAbstractButton*>(show), static_cast<QAbstractButton*>(copy)}) {
            button->setFocusPolicy(Qt::NoFocus);
            buttons->addWidget(button);
        }
        // The stretch after the pills keeps them packed to the left.
        buttons->addStretch(1);
        connect(show, &QAbstractButton::clicked, this, [this, file] {
            if (services_)
                services_->showInFileManager(file);
        });
        connect(copy, &QAbstractButton::clicked, this, [this, file] {
            if (services_)
                services_->copyFileToClipboard(file);
        });
        column->addLayout(buttons);
        row->addLayout(column, 1);
    } else {
        const auto& error = std::get<ToastContent::Error>(content->kind);
        layout_ = Layout::error;
        auto* row = new QHBoxLayout(content_);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);

        // Aligned to the top so it lines up with the first line of a message that wraps.
        auto* warning = new SymbolView("exclamationmark.triangle.fill", 14, TD::red(), content_);
        warning->setObjectName("warning");
        row->addWidget(warning, 0, Qt::AlignTop);

        auto* column = new QVBoxLayout();
        column->setSpacing(8);
        auto* message = new GlassLabel(QString::fromStdString(error.message), TD::font(11.5, QFont::Medium), content_);
        message->setObjectName("message");
        message->setWraps(true);
        column->addWidget(message);
        if (error.settingsPane) {
            // Copied so the handler keeps the pane name after the content is replaced.
            const std::string pane = *error.settingsPane;
            auto* settings = new GlassPillButton("Open Settings", content_);
            settings->setObjectName("openSettings");
            settings->setFocusPolicy(Qt::NoFocus);
            connect(settings, &QAbstractButton::clicked, this, [this, pane] {
                if (onOpenSettings)
                    onOpenSettings(pane);
            });
            column->addWidget(settings, 0, Qt::AlignLeft);
        }
        row->addLayout(column, 1);

        auto* closeButton = makeCloseButton(content_);
        connect(closeButton, &QAbstractButton::clicked, this, close);
        row->addWidget(closeButton, 0, Qt::AlignTop);
    }
    layout()->addWidget(content_);
    // A child added to a widget that is already visible must be shown explicitly. updateGeometry
    // then has the owner fetch the new height.
    content_->show();
    updateGeometry();
}
