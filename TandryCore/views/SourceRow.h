#pragma once

#include "pipeline/CaptureDevice.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class GlassLabel;
class MinimalPillSwitch;
class QMenu;
class QVariantAnimation;

// One source of the panel (microphone, system audio, camera): a round icon, the title with
// a device menu or a grey subtitle under it, and an on/off switch. The row shows what its
// owner sets and reports the user's choices; it keeps no setting of its own.
class SourceRow : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString symbol;
        QString title;
        bool isOn = false;
        std::optional<QString> subtitle;
        QList<CaptureDevice> devices;
        // Whether the row offers a device choice at all (system audio does not).
        bool choosesDevice = false;
        // The chosen device; nothing means "no particular device" (the default one).
        std::optional<QString> selectedID;
        QString defaultName;
    };

    explicit SourceRow(QWidget* parent = nullptr);

    void setContent(const Content& content);
    const Content& content() const { return content_; }

    // The name of the chosen device, or defaultName when there is no choice, no identifier,
    // or no listed device with that identifier.
    static QString selectedName(const Content& content);
    QString selectedName() const { return selectedName(content_); }

    bool showsDeviceMenu() const;
    bool showsSubtitle() const;

    // The device menu as it pops up: defaultName, a separator, one item per device. The
    // chosen item carries a check mark; choosing one reports it through onSelectDevice.
    QMenu* makeDeviceMenu(QWidget* parent) const;

    std::function<void(bool)> onToggle;
    std::function<void(std::optional<QString>)> onSelectDevice;

    MinimalPillSwitch* toggle() const { return switch_; }
    QAbstractButton* deviceMenuButton() const { return menuButton_; }

private:
    QWidget* icon_ = nullptr;
    GlassLabel* title_ = nullptr;
    GlassLabel* subtitle_ = nullptr;
    QAbstractButton* menuButton_ = nullptr;
    MinimalPillSwitch* switch_ = nullptr;
    Content content_;
};
