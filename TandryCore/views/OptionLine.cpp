/*
 * Builds one option row as a horizontal layout with no margins: the title, then an expanding
 * spacer that pushes the control to the right edge, then the control, both centred vertically.
 */
#include "views/OptionLine.h"

#include "views/GlassLabel.h"
#include "views/LiquidGlassStyle.h"

#include <QHBoxLayout>

OptionLine::OptionLine(const QString& title, QWidget* control, QWidget* parent)
    : QWidget(parent)
    , control_(control)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    title_ = new GlassLabel(title, TD::font(11.5, QFont::Medium), this);
    title_->setPrimaryOpacity(0.85);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Reparenting puts the control under this line, so the line deletes it when it is destroyed.
    control_->setParent(this);
    row->addWidget(control_, 0, Qt::AlignVCenter);
    setMinimumHeight(minimumHeight);
}

QString OptionLine::title() const { return title_->text(); }
