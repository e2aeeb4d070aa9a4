/*
 * Each setter stores the new value and emits its signal every time, even when the value is
 * unchanged.
 */
#include "control/Toast.h"

void ToastModel::setContent(std::optional<ToastContent> content)
{
    content_ = std::move(content);
    emit contentChanged();
}

void ToastModel::setThumbnail(std::optional<QImage> thumbnail)
{
    thumbnail_ = std::move(thumbnail);
    emit thumbnailChanged();
}
