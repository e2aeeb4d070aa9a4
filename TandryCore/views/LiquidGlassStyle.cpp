/*
 * Shared drawing and motion helpers for the views: palette-based colours, fonts sized in
 * device-independent pixels, a spring step response with its settle time and an easing curve built
 * from it, an inside stroke for rounded shapes, and the card and button backgrounds. Springs are
 * the one shared state. springEasing records each distinct response and damping pair in a fixed,
 * mutex-guarded table, and each slot has its own stateless curve function reading that slot.
 */
#include "views/LiquidGlassStyle.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <cmath>
#include <numbers>

const QColor& TD::red()
{
    static const QColor color = QColor::fromRgbF(1.0f, 0.271f, 0.227f, 1.0f);
    return color;
}

bool TD::isDark(const QPalette& palette)
{
    // The palette counts as dark when the window colour's lightness is below half of its 0–255
    // range.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor TD::primary(const QPalette& palette, qreal opacity)
{
    QColor color = palette.color(QPalette::WindowText);
    // Opacity is clamped to 0–1, so out-of-range values saturate instead of wrapping.
    color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

QColor TD::secondary(const QPalette& palette)
{
    return primary(palette, 0.5);
}

QFont TD::font(qreal points, QFont::Weight weight)
{
    // The views' sizes are device-independent pixels; QFont's points follow the screen's
    // logical DPI, so convert.
    qreal dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    QFont font = QGuiApplication::font();
    // Example: a 12-pixel size is 9 points at 96 dpi and 6 points at 144 dpi. Without a primary
    // screen, 96 dpi is assumed.
    font.setPointSizeF(points * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

double TD::springValue(double response, double dampingFraction, double t)
{
    if (t <= 0)
        return 0;
    // The response is the spring's period, so 0.3 gives an angular frequency of about 20.9 rad/s.
    // Response and damping are floored at 0.001 to avoid division by zero.
    const double omega = 2 * std::numbers::pi / std::max(response, 1e-3);
    const double zeta = std::max(dampingFraction, 1e-3);
    // The three branches are the under-, critically and over-damped step responses of a spring
    // that starts at rest at 0 and settles at 1.
    if (zeta < 1) {
        const double omegaD = omega * std::sqrt(1 - zeta * zeta);
        return 1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
    }
    if (zeta == 1)
        return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -omega * (zeta - root);
    const double r2 = -omega * (zeta + root);
    // These weights make the value and the velocity both 0 at t = 0, since c1 + c2 = 1 and c1·r1 +
    // c2·r2 = 0.
    const double c1 = r2 / (r2 - r1);
    const double c2 = -r1 / (r2 - r1);
    return 1 - (c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t));
}

int TD::springDurationMs(double response, double dampingFraction)
{
    // The last millisecond at which the spring is more than 0.1 % away from rest.
    int last = 0;
    // Only the first 5000 ms are scanned, so a duration never exceeds 5001 ms. A spring that is
    // already within the band at 1 ms gets 1.
    for (int ms = 1; ms <= 5000; ++ms) {
        if (std::abs(1 - springValue(response, dampingFraction, ms / 1000.0)) > 0.001)
            last = ms;
    }
    return std::max(last + 1, 1);
}

namespace {

// QEasingCurve's custom type takes a plain function without state, so each distinct spring
// gets a slot of its own: a function that reads its parameters from the slot. The views use
// a handful of springs; beyond the table the last slot is shared.
struct SpringSlot {
    double response = 0;
    double damping = 0;
    // duration is the spring's settle time in seconds, used to map the animation's 0–1 progress
    // onto the spring's time.
    double duration = 1;
};
constexpr size_t springSlotCount = 32;
std::array<SpringSlot, springSlotCount> springSlots;
size_t springSlotsUsed = 0;
std::mutex springSlotsMutex;

template <size_t I>
qreal springSlotCurve(qreal progress)
{
    // Full progress returns exactly 1, so the animation ends on its end value rather than the
    // spring's tiny leftover.
    if (progress >= 1)
        return 1;
    const SpringSlot& slot = springSlots[I];
    // With a duration of 0.4 s, progress 0.5 reads the spring at 0.2 s, so the easing follows the
    // spring in real time.
    return TD::springValue(slot.response, slot.damping, progress * slot.duration);
}

template <size_t... I>
constexpr std::array<QEasingCurve::EasingFunction, sizeof...(I)> makeSpringCurves(std::index_sequence<I...>)
{
    return {&springSlotCurve<I>...};
}
// One function pointer per slot, built at compile time; slot I's function always reads
// springSlots[I].
constexpr auto springCurves = makeSpringCurves(std::make_index_sequence<springSlotCount>());

} // namespace

QEasingCurve TD::springEasing(double response, double dampingFraction)
{
    const std::lock_guard lock(springSlotsMutex);
    size_t index = 0;
    // Pairs match only by exact floating-point equality, so each literal pair used in the views
    // finds its own slot again.
    while (index < springSlotsUsed
           && !(springSlots[index].response == response && springSlots[index].damping == dampingFraction))
        ++index;
    if (index == springSlotsUsed) {
        // Once all 32 slots are taken, each new pair is written into slot 31, and every curve
        // using slot 31 then reads the newest pair.
        index = std::min(springSlotsUsed, springSlotCount - 1);
        springSlots[index] = {response, dampingFraction, springDurationMs(response, dampingFraction) / 1000.0};
        springSlotsUsed = std::min(springSlotsUsed + 1, springSlotCount);
    }
    QEasingCurve curve;
    curve.setCustomType(springCurves[index]);
    return curve;
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal lineWidth)
{
    // Insetting by half the line width keeps the whole stroke inside rect, and the radius shrinks
    // by the same amount to follow the outer curve. Width 0.75 and radius 14 give an inset of
    // 0.375 and a radius of 13.625.
    const qreal inset = lineWidth / 2;
    const QRectF inner = rect.adjusted(inset, inset, -inset, -inset);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, lineWidth));
    painter.drawRoundedRect(inner, std::max<qreal>(radius - inset, 0), std::max<qreal>(radius - inset, 0));
    painter.restore();
}

void FrostedCardModifier::paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Fill and border use the window-text colour at the opacities the modifier picks for this
    // palette.
    painter.setBrush(TD::primary(palette, fillOpacity(palette)));
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    strokeInside(painter, rect, cornerRadius, TD::primary(palette, borderOpacity(palette)), 1.0);
    painter.restore();
}

void RecordButtonStyle::scaleForPress(QPainter& painter, const QRectF& rect, qreal pressAmount)
{
    // pressAmount 0 keeps scale 1 and 1 gives pressedScale, with values between interpolated. The
    // translations make the scaling happen about the button's centre.
    const qreal scale = 1.0 - (1.0 - pressedScale) * pressAmount;
    painter.translate(rect.center());
    painter.scale(scale, scale);
    painter.translate(-rect.center());
}

void RecordButtonStyle::paintBackground(QPainter& painter, const QRectF& rect, qreal pressAmount) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    scaleForPress(painter, rect, pressAmount);
    const QRectF capsule = rect.adjusted(0, 0, 0, -2); // leaves room for the shadow's 2-point drop
    const qreal radius = capsule.height() / 2;

    // Shadow: the red at 0.35, 2 points down, softened by a few widening translucent
    // capsules that stay inside the space the button reserves below itself.
    QColor shadow = TD::red();
    painter.setPen(Qt::NoPen);
    // Three capsules, widest first, growing by 1.8, 1.2 and 0.6, each at alpha 0.35/3. Where all
    // three overlap, the shadow builds up to about 0.31.
    for (int i = 3; i >= 1; --i) {
        shadow.setAlphaF(float(0.35 / 3));
        painter.setBrush(shadow);
        const qreal grow = i * 0.6;
        const QRectF r = capsule.translated(0, 2).adjusted(-grow, 0, grow, grow * 0.5);
        painter.drawRoundedRect(r, radius + grow, radius + grow);
    }
    QColor fill = TD::red();
    // The fill fades to 0.78 alpha when fully pressed.
    fill.setAlphaF(float(1.0 - 0.22 * pressAmount));
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, radius, radius);
    strokeInside(painter, capsule, radius, QColor::fromRgbF(1, 1, 1, 0.22f), 0.75);
    painter.restore();
}

void GlassPillButtonStyle::paintBackground(QPainter& painter, const QRectF& rect, bool pressed, const QPalette& palette) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TD::primary(palette, pressed ? 0.18 : 0.09));
    const qreal radius = rect.height() / 2;
    painter.drawRoundedRect(rect, radius, radius);
    strokeInside(painter, rect, radius, TD::primary(palette, 0.1), 0.75);
    painter.restore();
}

void GlassIconButtonStyle::paintBackground(QPainter& painter, const QRectF& rect, bool pressed, const QPalette& palette) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The circle fills at 0.18 of the text colour while pressed and 0.08 otherwise.
    painter.setBrush(TD::primary(palette, pressed ? 0.18 : 0.08));
    painter.drawEllipse(rect);
    painter.restore();
}

void RecordButtonStyle::animatePresses(QAbstractButton& button, qreal& pressAmount)
{
    // The animation is a child of the button and lives as long as it. pressAmount is held by
    // reference, so it must outlive the button, as a member of that button does.
    auto* animation = new QVariantAnimation(&button);
    animation->setDuration(TD::springDurationMs(springResponse, springDamping));
    animation->setEasingCurve(TD::springEasing(springResponse, springDamping));
    QObject::connect(animation, &QVariantAnimation::valueChanged, &button, [&button, &pressAmount](const QVariant& value) {
        pressAmount = value.toReal();
        button.update();
    });
    // Each move restarts from the current pressAmount, so a release mid-press reverses smoothly
    // from wherever the spring is.
    const auto animateTo = [animation, &pressAmount](qreal target) {
        animation->stop();
        animation->setStartValue(pressAmount);
        animation->setEndValue(target);
        animation->start();
    };
    // The animation is the connections' context, so they end when it is destroyed with the button.
    QObject::connect(&button, &QAbstractButton::pressed, animation, [animateTo] { animateTo(1.0); });
    QObject::connect(&button, &QAbstractButton::released, animation, [animateTo] { animateTo(0.0); });
}
