/*
 * Builds the floating tool panel and its custom widgets, and links them to a settings object that
 * the panel owns. Input from buttons, slider, radio buttons and colour dialog is written to the
 * settings; their signals then update the toolbox and the colour wells, and a change of tool makes
 * the panel show or hide its option rows and change height. The constructor relies on its order:
 * the settings and their toolbox come first, because the buttons, slider and wells take their
 * starting state from them.
 */
#include "SWToolboxController.h"

#include "RTToolboxController.h"
#include "SWTool.h"
#include "SWToolbox.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QEnterEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRadioButton>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

QPixmap resourceImage(const QString& name) {
    return QPixmap(QStringLiteral(":/images/") + name);
}

// The alpha channel of `image`, one int per pixel, row by row.
std::vector<int> alphaPlane(const QImage& image) {
    const QImage alpha = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = alpha.width(), h = alpha.height();
    // The product is computed as size_t, so a large image does not overflow int.
    std::vector<int> a(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            a[size_t(y) * w + x] = qAlpha(alpha.pixel(x, y));
    return a;
}

// One direction of a box blur of `radius` over a w x h plane; samples outside
// the plane are left out of the mean, not counted as zero.
void boxBlurPass(const std::vector<int>& in, std::vector<int>& out, int w, int h, int radius,
                 bool horizontal) {
    // The two planes must be different vectors, because later pixels still read unblurred
    // neighbours. For a row 0, 90, 0 and radius 1 the result is 45, 30, 45: the end pixels average
    // two samples, the middle one three.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 0;
            for (int d = -radius; d <= radius; ++d) {
                const int xx = horizontal ? x + d : x, yy = horizontal ? y : y + d;
                if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                    continue;
                sum += in[size_t(yy) * w + xx];
                ++n;
            }
            out[size_t(y) * w + x] = n ? sum / n : 0;
        }
}

// `image` in white, blurred by `radius`: the glow under a pressed button's image.
QImage whiteShadow(const QImage& image, int radius) {
    const int w = image.width(), h = image.height();
    std::vector<int> a = alphaPlane(image), b(a.size());
    // A horizontal pass into b and a vertical one back into a together blur over a square. At
    // radius 4 this reads at most 18 samples per pixel instead of 81, and the result ends up in a.
    boxBlurPass(a, b, w, h, radius, true);
    boxBlurPass(b, a, w, h, radius, false);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = a[size_t(y) * w + x];
            // In a premultiplied format, white at alpha v has v in all four channels.
            out.setPixel(x, y, qRgba(v, v, v, v));
        }
    return out;
}

// The picture of a tool's button: its cursor image, or its label.
QPixmap toolImage(SWTool* tool) {
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    // Asking for the cursor also builds and stores it in the tool, where it stays until
    // invalidateCursor(). Standard shapes such as the cross carry no pixmap, so those tools show
    // the first two letters of their label.
    const QCursor& c = tool->cursor();
    if (!c.pixmap().isNull()) {
        painter.drawPixmap(8, 8, c.pixmap().scaled(16, 16, Qt::KeepAspectRatio));
    } else {
        painter.setPen(Qt::white);
        painter.drawText(p.rect(), Qt::AlignCenter, tool->description().left(2));
    }
    return p;
}

}  // namespace

// ---- SWSlider

SWSlider::SWSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    m_knobImage = resourceImage(QStringLiteral("knob.png"));
    setFocusPolicy(Qt::NoFocus);
}

void SWSlider::scrollBy(double deltaX, double deltaY) {
    // A horizontal movement takes precedence over a vertical one and counts with the opposite
    // sign.
    if (deltaX != 0)
        m_savedScroll -= deltaX;
    else
        m_savedScroll += deltaY;
    // Small movements add up until they reach one unit. Three calls of 0.4 give 1.2, so the third
    // one steps.
    if (std::abs(m_savedScroll) < 1)
        return;
    const int step = m_savedScroll > 0 ? 1 : -1;
    // One call moves by one step at most, however large the delta. The inner max keeps the upper
    // bound from falling below the lower one, which std::clamp does not allow.
    const int next = std::clamp(value() + step, 1, std::max(1, maximum()));
    m_savedScroll = 0;
    // The slider does not move itself here; whoever receives the signal has to set the value.
    emit stepRequested(next);
}

void SWSlider::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of an ordinary wheel, so a notch becomes 1 and finer devices
    // give fractions.
    const QPointF d = QPointF(event->angleDelta()) / 120.0;
    scrollBy(d.x(), d.y());
    event->accept();
}

void SWSlider::paintEvent(QPaintEvent* event) {
    if (m_knobImage.isNull()) {
        QSlider::paintEvent(event);
        return;
    }
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    // The style draws the groove only; its own handle is left out because the knob image is
    // painted where that handle would be.
    opt.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
    const QRect knob =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // Uses the logical size, so a high-density knob image is still centred on the handle.
    const QSize size = m_knobImage.deviceIndependentSize().toSize();
    p.drawPixmap(
        QPoint(knob.center().x() - size.width() / 2, knob.center().y() - size.height() / 2),
        m_knobImage);
}

// ---- SWButtonCell

QString SWButtonCell::backgroundName(const QSize& size, bool pressed) {
    const QString state = pressed ? QStringLiteral("pressed") : QStringLiteral("hovered");
    if (size == QSize(32, 32))
        return state + "small.png";
    if (size == QSize(64, 32))
        return state + "wide.png";
    if (size == QSize(64, 48))
        return state + "widetall.png";
    // An empty name means there is no background for this size, and the cell then draws its image
    // alone.
    return QString();
}

SWButtonCell::SWButtonCell(const QPixmap& image, QWidget* parent)
    : QToolButton(parent), m_image(image) {
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(image.size());
    // Layers are painted bottom up: background, white glow when pressed, then the image. Both
    // states are composed once here, so that painting only picks a pixmap.
    auto compose = [&](bool pressed) {
        QPixmap out(image.size());
        // A new QPixmap has undefined content, so it must be cleared before anything transparent
        // is drawn on it.
        out.fill(Qt::transparent);
        QPainter p(&out);
        const QString bg = backgroundName(image.size(), pressed);
        if (!bg.isEmpty())
            p.drawPixmap(out.rect(), resourceImage(bg));
        if (pressed)
            p.drawImage(0, 0, whiteShadow(image.toImage(), 4));
        p.drawPixmap(0, 0, image);
        return out;
    };
    m_pressed = compose(true);
    m_hover = compose(false);
}

void SWButtonCell::setHovered(bool hovered) {
    // The matrix reports hovering on mouse moves too; stopping here avoids needless repaints.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
}

void SWButtonCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Checked or held down wins over hovered.
    p.drawPixmap(0, 0, isChecked() || isDown() ? m_pressed : m_hovered ? m_hover : m_image);
}

// ---- SWMatrix

SWMatrix::SWMatrix(int columns, QWidget* parent) : QWidget(parent), m_columns(columns) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    setMouseTracking(true);
}

void SWMatrix::addCell(SWButtonCell* cell) {
    // Cells fill row by row: with 3 columns the fifth cell (count 4) lands in row 1, column 1.
    // Adding it to the layout also makes it a child of the matrix, which the lookup in
    // chooseTool() depends on.
    static_cast<QGridLayout*>(layout())->addWidget(cell, m_count / m_columns, m_count % m_columns);
    ++m_count;
    cell->setMouseTracking(true);
    cell->installEventFilter(this);
}

void SWMatrix::setHoveredCell(SWButtonCell* cell) {
    if (m_hovered == cell)
        return;
    if (m_hovered)
        m_hovered->setHovered(false);
    m_hovered = cell;
    if (cell)
        cell->setHovered(true);
}

bool SWMatrix::eventFilter(QObject* watched, QEvent* event) {
    auto* cell = qobject_cast<SWButtonCell*>(watched);
    // A Leave counts only for the cell that is still highlighted, so one arriving after a
    // neighbour has taken over does not clear the neighbour.
    if (cell && (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove))
        setHoveredCell(cell);
    else if (cell && event->type() == QEvent::Leave && m_hovered == cell)
        setHoveredCell(nullptr);
    return QWidget::eventFilter(watched, event);
}

// ---- colour wells

SWColorWell::SWColorWell(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
}

void SWColorWell::setColor(const QColor& color) {
    m_color = color;
    update();
    // Emitted even when the colour is unchanged, so callers that want to avoid that compare first.
    emit colorSet(color);
}

void SWColorWell::setActive(bool active) {
    m_active = active;
    update();
}

void SWColorWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_active)
        p.drawPixmap(rect(), resourceImage(QStringLiteral("pressedwell.png")));
    else if (m_hovered)
        p.drawPixmap(rect(), resourceImage(QStringLiteral("hoveredwell.png")));
    // The smaller inset makes the swatch grow by a pixel on each side under the pointer.
    const double inset = m_hovered ? 3 : 4;
    // The shift by half a pixel centres the outline of width 1 on whole pixels.
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset).translated(0.5, 0.5);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(r, 4, 4);
    p.fillPath(path, m_color);
    p.setPen(QPen(Qt::gray, 1));
    p.drawPath(path);
}

void SWColorWell::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void SWColorWell::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}

void SWColorWell::mousePressEvent(QMouseEvent*) {
    emit clicked();
}

SWColorSelector::SWColorSelector(RTToolboxController* settings, QWidget* parent)
    : QWidget(parent), m_front(new SWColorWell), m_back(new SWColorWell) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_front);
    row->addWidget(m_back);
    // The starting colours are set before any connection exists, so they set off nothing.
    m_front->setColor(settings->foregroundColor());
    m_back->setColor(settings->backgroundColor());
    // The wells follow the settings, and a choice in a well goes to them.
    connect(settings, &RTToolboxController::foregroundColorChanged, m_front,
            [this](const QColor& c) {
                // Skips colours the well already shows, so a repeated announcement does not emit
                // colorSet again.
                if (m_front->color() != c)
                    m_front->setColor(c);
            });
    connect(settings, &RTToolboxController::backgroundColorChanged, m_back,
            [this](const QColor& c) {
                if (m_back->color() != c)
                    m_back->setColor(c);
            });
    for (SWColorWell* well : {m_front, m_back}) {
        connect(well, &SWColorWell::colorSet, this, [this] {
            m_front->update();
            m_back->update();
        });
        connect(well, &SWColorWell::clicked, this, [this, well, settings] {
            // The well stays marked as active while the dialog is open, since getColor() returns
            // only when it closes.
            well->setActive(true);
            const QColor c = QColorDialog::getColor(well->color(), this, QString(),
                                                    QColorDialog::ShowAlphaChannel);
            well->setActive(false);
            // Cancelling the dialog gives an invalid colour, and the settings stay as they were.
            if (!c.isValid())
                return;
            // The choice goes to the settings, not to the well; the well changes when their signal
            // comes back, so both hold the same colour.
            if (well == m_front)
                settings->setForegroundColor(c);
            else
                settings->setBackgroundColor(c);
        });
    }
}

// ---- the panel

SWToolboxController* SWToolboxController::sharedToolboxPanelController() {
    // The QPointer becomes null if the panel is deleted, and the next call then makes a new one.
    static QPointer<SWToolboxController> shared;
    if (!shared)
        shared = new SWToolboxController();
    return shared;
}

SWToolboxController::SWToolboxController(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowDoesNotAcceptFocus),
      m_settings(std::make_unique<RTToolboxController>()) {
    setObjectName("Toolbox");
    setWindowTitle(tr("Tools"));
    // Together with the window flag, this lets the panel appear without taking the keyboard from
    // the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Must run before toolbox() is used below. The tools exist from here on and receive the
    // following defaults through the settings' signals.
    m_settings->initData(SWToolbox::allToolClassList());
    m_settings->setLineWidthDisplay(3);
    m_settings->setForegroundColor(QColor::fromRgbF(0, 0, 0, 1));
    m_settings->setBackgroundColor(QColor::fromRgbF(1, 1, 1, 1));
    m_settings->setFillStyle(0);
    m_settings->setSelectionTransparency(false);

    auto* v = new QVBoxLayout(this);
    m_matrix = new SWMatrix(3);
    auto* group = new QButtonGroup(this);
    for (const QString& label : toolbox()->toolLabels()) {
        auto* cell = new SWButtonCell(toolImage(toolbox()->toolForLabel(label)));
        // The object name is the key by which chooseTool() finds the button again.
        cell->setObjectName(label);
        cell->setToolTip(label);
        cell->setChecked(label == m_settings->currentTool());
        // A button group is exclusive by default, so checking one tool unchecks the previous one.
        group->addButton(cell);
        m_matrix->addCell(cell);
        connect(cell, &QToolButton::clicked, this, [this, label] { chooseTool(label); });
    }
    v->addWidget(m_matrix);

    m_slider = new SWSlider;
    m_slider->setRange(1, 50);
    // Set before the connections, so the starting value is not written back to the settings.
    m_slider->setValue(m_settings->lineWidthDisplay());
    connect(m_slider, &QSlider::valueChanged, this, &SWToolboxController::setLineWidthDisplay);
    // Dragging and scrolling end in the same slot, which also moves the slider after a scroll
    // step.
    connect(m_slider, &SWSlider::stepRequested, this, &SWToolboxController::setLineWidthDisplay);
    v->addWidget(new QLabel(tr("Width")));
    v->addWidget(m_slider);

    auto choice = [this](const QStringList& names, int current, auto apply) {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        auto* g = new QButtonGroup(box);
        for (int i = 0; i < names.size(); ++i) {
            auto* b = new QRadioButton(names[i]);
            b->setFocusPolicy(Qt::NoFocus);
            b->setChecked(i == current);
            // The position in the list becomes the button's id and is what apply receives. For the
            // fill row it is the fill style itself: 0 stroke, 1 fill, 2 both.
            g->addButton(b, i);
            row->addWidget(b);
        }
        // idClicked follows user clicks and not setChecked(), so the initial choice does not call
        // apply.
        connect(g, &QButtonGroup::idClicked, this, apply);
        return box;
    };
    m_fillOptions = choice({tr("Stroke"), tr("Fill"), tr("Both")}, 0,
                           [this](int id) { m_settings->setFillStyle(id); });
    m_transparencyOptions = choice({tr("Opaque"), tr("Transparent")}, 0, [this](int id) {
        m_settings->setSelectionTransparency(id == 1);
    });
    v->addWidget(m_fillOptions);
    v->addWidget(m_transparencyOptions);
    m_colors = new SWColorSelector(m_settings.get());
    v->addWidget(m_colors);
    v->addStretch(1);

    // Must exist before the first call of resizeForOptions(), which stops it each time.
    m_animation = new QPropertyAnimation(this, "geometry", this);
    m_animation->setDuration(200);
    connect(toolbox(), &SWToolbox::currentToolChanged, this,
            [this] { resizeForOptions(isVisible()); });
    setFixedWidth(220);
    // The first tool was chosen before the connection above existed, so its height is set here,
    // without animation.
    resizeForOptions(false);
}

SWToolboxController::~SWToolboxController() = default;

SWToolbox* SWToolboxController::toolbox() const {
    return m_settings->toolbox();
}

void SWToolboxController::setLineWidthDisplay(int display) {
    display = std::max(1, display);
    m_settings->setLineWidthDisplay(display);
    // Moving the slider emits valueChanged and enters this method again; the comparison ends that
    // round trip once both agree.
    if (m_slider->value() != display)
        m_slider->setValue(display);
}

void SWToolboxController::chooseTool(const QString& label) {
    // The settings announce the label, the toolbox switches tools, and its signal resizes the
    // panel.
    m_settings->setCurrentTool(label);
    // A clicked button is already checked; this serves callers that choose a tool by label.
    if (auto* cell = m_matrix->findChild<SWButtonCell*>(label))
        cell->setChecked(true);
}

bool SWToolboxController::fillOptionsShown() const {
    // isHidden() reflects the row's own setting, whereas isVisible() would also be false while the
    // whole panel is closed.
    return !m_fillOptions->isHidden();
}

bool SWToolboxController::transparencyOptionsShown() const {
    return !m_transparencyOptions->isHidden();
}

void SWToolboxController::resizeForOptions(bool animated) {
    // Without a current tool both rows are hidden and the panel takes the short height.
    SWTool* tool = toolbox()->currentTool();
    const bool fill = tool && tool->shouldShowFillOptions();
    const bool transparency = tool && tool->shouldShowTransparencyOptions();
    m_fillOptions->setVisible(fill);
    m_transparencyOptions->setVisible(transparency);
    m_targetHeight = fill || transparency ? kTallHeight : kShortHeight;
    // Qt's y is the top edge: keeping it keeps the top in place.
    const QRect from = geometry();
    const QRect to(from.x(), from.y(), from.width(), m_targetHeight);
    // A running animation would go on overwriting the geometry. The start rectangle was read at
    // its present position, so a quick second change continues from there without a jump.
    m_animation->stop();
    // Lifts any height limits so the panel can take both heights; the fixed width is left alone.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    if (animated) {
        m_animation->setStartValue(from);
        m_animation->setEndValue(to);
        m_animation->start();
    } else {
        setGeometry(to);
    }
}

void SWToolboxController::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers().testFlag(Qt::AltModifier)) {
        if (event->key() == Qt::Key_Down) {
            // At width 1 the value stays at 1.
            setLineWidthDisplay(std::max(1, m_settings->lineWidthDisplay() - 1));
            return;
        }
        if (event->key() == Qt::Key_Up) {
            setLineWidthDisplay(m_settings->lineWidthDisplay() + 1);
            return;
        }
    }
    // Accepting the event keeps it from travelling on to a parent widget.
    event->accept();  // other keys do nothing
}
