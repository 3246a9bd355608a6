// Draws every button, cursor and background image of the application, each at
// 1x and 2x ("name.png" and "name@2x.png"), plus the application icon.
//
//   cmake --build build --target velmora_make_icons
//   ./build/app/velmora_make_icons resources/images
//
// The output is committed; rerun only when a drawing below changes. Everything
// is vector drawing with QPainter, so both resolutions come from the same code.

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// The dark theme's palette (kept in step with app/DarkStyle.cpp).
const QColor kOrange(255, 127, 0);
// Fill and border of the zoom and preset buttons in their off state; the on state takes kOrange or
// a dark tint of it instead.
const QColor kButton(50, 50, 50);
const QColor kButtonBorder(74, 74, 74);
const QColor kText(222, 222, 222);
const QColor kDim(150, 150, 150);
// Used for the unlit meter bars of a preset that is off.
const QColor kDimmer(92, 92, 92);
const QColor kSelectedTab(43, 43, 43);  // the side panel's grey: the tab reads as part of it

// Set once by main before the first image is written. save() adds the slash itself.
QString g_outDir;
int g_written = 0;

using DrawFn = std::function<void(QPainter&, QSizeF)>;

// A failed write is reported and returned, not fatal: the callers carry on with the remaining
// images and main turns the result into the exit code.
bool save(const QImage& img, const QString& file) {
    if (!img.save(g_outDir + "/" + file, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(g_outDir + "/" + file));
        return false;
    }
    // Reached only after a successful write, so the count that main prints is of files written,
    // with 1x and 2x counted separately.
    ++g_written;
    return true;
}

// Renders one image at 1x and 2x.
bool writeImage(const QString& name, QSize size, const DrawFn& draw, bool with2x = true) {
    // Collected with &=, so a failed 1x file does not stop the 2x one from being tried.
    bool ok = true;
    for (int scale : {1, 2}) {
        if (scale == 2 && !with2x)
            break;
        // The pixel size grows with the scale: a 44 x 30 tab becomes 88 x 60 at 2x.
        QImage img(size * scale, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory; without this, garbage would show wherever the
        // drawing leaves the background uncovered.
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The drawing functions work in 1x units at both scales. Pen widths and fonts are scaled
        // too, so a 1 wide border covers 2 pixels in the @2x file.
        p.scale(scale, scale);
        // Passes the unscaled size: handing over size * scale would enlarge the drawing twice.
        draw(p, QSizeF(size));
        // Finishes the painting before save() reads the image.
        p.end();
        // Qt looks for the "@2x" suffix next to the plain name on high-density screens, so the two
        // names must stay paired.
        ok &= save(img, scale == 1 ? name + ".png" : name + "@2x.png");
    }
    return ok;
}

// Sizes are in pixels, not points, so the text does not depend on the screen's DPI. QFont takes
// whole pixels here and the fraction is cut: 12.5 gives 12.
QFont uiFont(qreal pixelSize, bool bold = false) {
    QFont f("DejaVu Sans");
    f.setPixelSize(int(pixelSize));
    f.setBold(bold);
    // Hinting would fit the glyphs to the pixel grid differently at 1x and 2x; without it both
    // files keep the same letter shapes.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// The narrower face, for the number or letter in the corner of a preset card.
QFont condensedFont(qreal pixelSize, bool bold = false) {
    QFont f("DejaVu Sans Condensed");
    f.setPixelSize(int(pixelSize));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// The half-unit inset puts the centre of the 1 wide border on pixel centres: a box from 0 to 48 is
// stroked along 0.5 to 47.5, so the line fills the outermost pixels exactly and is neither blurred
// nor cut off. An invalid border colour means no outline.
void roundedBox(QPainter& p, const QRectF& r, qreal radius, const QColor& fill,
                const QColor& border) {
    p.setPen(border.isValid() ? QPen(border, 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// ---- side panel tab buttons -------------------------------------------------

void drawSettingsGlyph(QPainter& p, QSizeF s, bool on) {
    // Only the selected tab gets a box; otherwise the background stays transparent and whatever
    // lies behind shows through.
    if (on)
        roundedBox(p, QRectF(QPointF(0, 0), s), 5, kSelectedTab, QColor(30, 30, 30));
    const QColor c = on ? kOrange : kDim;
    const qreal cx = s.width() / 2, cy = s.height() / 2;
    // Three slider tracks with knobs at different positions.
    const qreal w = 22, left = cx - w / 2;
    const qreal ys[3] = {cy - 7, cy, cy + 7};
    // Knob positions as fractions of the track: on a 44 wide tab the track starts at 11, so 0.7
    // puts the first knob at 11 + 15.4 = 26.4.
    const qreal ks[3] = {0.7, 0.3, 0.55};
    for (int i = 0; i < 3; ++i) {
        // Set again for each track because drawing the knob below replaces the pen.
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(left, ys[i]), QPointF(left + w, ys[i]));
        // The rim has the colour of the selected tab, or a fixed grey when there is no box, and so
        // separates the knob from the track running under it.
        p.setPen(QPen(on ? kSelectedTab : QColor(64, 64, 64), 1.5));
        p.setBrush(c);
        p.drawEllipse(QPointF(left + w * ks[i], ys[i]), 3.2, 3.2);
    }
}

void drawFilesGlyph(QPainter& p, QSizeF s, bool on) {
    if (on)
        roundedBox(p, QRectF(QPointF(0, 0), s), 5, kSelectedTab, QColor(30, 30, 30));
    const QColor c = on ? kOrange : kDim;
    const qreal cx = s.width() / 2, cy = s.height() / 2;
    // A list: three rows, each a small picture thumbnail and a line of text.
    for (int i = 0; i < 3; ++i) {
        // Rows are 7 apart and 4.5 high, which leaves 2.5 between thumbnails. In a 30 high tab
        // they start at 7, 14 and 21.
        const qreal y = cy - 8 + i * 7;
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(cx - 11, y, 6, 4.5), 1, 1);
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
        // Half the thumbnail's height, 2.25, centres the line on it. The last line is 5 shorter,
        // like the end of a paragraph.
        p.drawLine(QPointF(cx - 2, y + 2.25), QPointF(cx + 11 - (i == 2 ? 5 : 0), y + 2.25));
    }
}

// ---- zoom step buttons ------------------------------------------------------

void drawScale(QPainter& p, QSizeF s, const QString& label, bool fit, bool on) {
    // With `fit` set the label is ignored and the function returns after drawing the symbol.
    const QRectF r(QPointF(0, 0), s);
    roundedBox(p, r, 5, on ? kOrange : kButton, on ? kOrange.lighter(115) : kButtonBorder);
    const QColor c = on ? QColor(255, 255, 255) : kText;
    if (fit) {
        // Four corner brackets around a small frame: "fit to window".
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // A 16 x 12 frame in the middle of the button. Bracket arms of 4.5 leave gaps of 7 along
        // the long sides and 3 along the short ones, so the corners stay separate.
        const QRectF b(r.center().x() - 8, r.center().y() - 6, 16, 12);
        const qreal k = 4.5;
        // Each bracket is one polyline through its corner, so the pen's round join applies there;
        // two separate lines would have no join.
        p.drawPolyline(
            QPolygonF({b.topLeft() + QPointF(0, k), b.topLeft(), b.topLeft() + QPointF(k, 0)}));
        p.drawPolyline(
            QPolygonF({b.topRight() + QPointF(-k, 0), b.topRight(), b.topRight() + QPointF(0, k)}));
        p.drawPolyline(QPolygonF(
            {b.bottomLeft() + QPointF(0, -k), b.bottomLeft(), b.bottomLeft() + QPointF(k, 0)}));
        p.drawPolyline(QPolygonF(
            {b.bottomRight() + QPointF(-k, 0), b.bottomRight(), b.bottomRight() + QPointF(0, -k)}));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Leaves an 8 x 5 block inside the brackets.
        p.drawRoundedRect(b.adjusted(4, 3.5, -4, -3.5), 1, 1);
        return;
    }
    p.setPen(c);
    p.setFont(uiFont(11.5, true));
    p.drawText(r, Qt::AlignCenter, label);
}

// ---- preset buttons ---------------------------------------------------------

const char* kPresetTitles[8] = {"Lightest", "Light",     "Moderate", "Medium",
                                "Strong",   "Strongest", "Extreme",  "Extreme"};

// `type` must be 0 to 7: it indexes kPresetTitles directly. It also sets how many bars are lit
// and, plus one, the number shown.
void drawPreset(QPainter& p, QSizeF s, int type, bool on) {
    const QRectF r(QPointF(0, 0), s);
    roundedBox(p, r, 6, on ? QColor(78, 48, 18) : kButton, on ? kOrange : kButtonBorder);
    // Title.
    p.setPen(on ? QColor(255, 255, 255) : kText);
    p.setFont(uiFont(12.5, on));
    p.drawText(QRectF(10, 5, s.width() - 20, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromLatin1(kPresetTitles[type]));
    // Strength meter: type + 1 of eight bars lit, bars growing to the right, so
    // the two "Extreme" presets are told apart at a glance.
    const qreal barW = 7, gap = 3, base = s.height() - 8;
    // Bars start every 10 units, from 10 to 80, and the last ends at 87, short of the number's
    // box, which begins at 98 on a 128 wide card. Heights run from 4 to 13.1, all standing on
    // `base`.
    for (int i = 0; i < 8; ++i) {
        const qreal h = 4 + i * 1.3;
        const QRectF bar(10 + i * (barW + gap), base - h, barW, h);
        p.setPen(Qt::NoPen);
        // Type 2 lights bars 0, 1 and 2. The unlit bars are still drawn, so the full scale stays
        // visible.
        p.setBrush(i <= type ? (on ? kOrange : QColor(178, 178, 178))
                             : (on ? QColor(110, 72, 34) : kDimmer));
        p.drawRoundedRect(bar, 1.2, 1.2);
    }
    // Preset number at the right.
    p.setPen(on ? kOrange : kDim);
    p.setFont(condensedFont(11, true));
    p.drawText(QRectF(s.width() - 30, s.height() - 22, 22, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(type + 1));
}

// The "Auto" card: the same box and title, a level gauge in place of the
// strength meter, "A" in place of the number.
void drawAutoPreset(QPainter& p, QSizeF s, bool on) {
    // Box, title and corner letter repeat the geometry and colours of drawPreset; change both
    // together or the Auto card will stand out from the others.
    const QRectF r(QPointF(0, 0), s);
    roundedBox(p, r, 6, on ? QColor(78, 48, 18) : kButton, on ? kOrange : kButtonBorder);
    p.setPen(on ? QColor(255, 255, 255) : kText);
    p.setFont(uiFont(12.5, on));
    p.drawText(QRectF(10, 5, s.width() - 20, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Auto"));
    // A wavy noise trace with a level line through it: measured, then matched.
    const qreal base = s.height() - 12;
    QPainterPath trace;
    // Odd points lie above the level line and even ones below. (i * 7) % 5 cycles through 0, 2, 4,
    // 1, 3 and varies the swing from 1.6 to 4 units without a random source: i = 1 gives -2.8, i =
    // 2 gives +4. The trace runs from x = 10 to 83.6.
    for (int i = 0; i <= 16; ++i) {
        const qreal x = 10 + i * 4.6;
        const qreal y = base + ((i % 2) ? -4.0 : 4.0) * (0.4 + 0.6 * ((i * 7) % 5) / 4.0);
        if (i == 0)
            trace.moveTo(x, y);
        else
            trace.lineTo(x, y);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(on ? kOrange : QColor(178, 178, 178), 1.6, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.drawPath(trace);
    p.setPen(QPen(on ? QColor(255, 210, 160) : kDim, 1.2, Qt::DashLine));
    // Drawn after the trace so that it stays visible across it, and slightly longer at both ends.
    p.drawLine(QPointF(8, base), QPointF(88, base));
    p.setPen(on ? kOrange : kDim);
    p.setFont(condensedFont(11, true));
    p.drawText(QRectF(s.width() - 30, s.height() - 22, 22, 16), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("A"));
}

// ---- help window close button -----------------------------------------------

void drawClose(QPainter& p, QSizeF s) {
    // Background only, with no cross or text. The gradient runs from lighter at the top to darker
    // at the bottom.
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, QColor(86, 86, 86));
    g.setColorAt(1, QColor(68, 68, 68));
    p.setPen(QPen(QColor(100, 100, 100), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 0.5, s.width() - 1, s.height() - 1), 5, 5);
}

// ---- cursors (16 x 16; black outline over white so they read on any picture) --

void outlined(QPainter& p, const QPainterPath& path, qreal width, bool fill = false) {
    // Strokes the path twice: black at width + 2, then white at `width`, which leaves a 1 unit
    // black edge on either side. The brush must be empty for open paths, since QPainter would
    // otherwise fill them as if they were closed. The pen and brush are left changed, so callers
    // set their own before drawing on.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::black, width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (fill)
        p.setBrush(Qt::white);
    p.drawPath(path);
}

void drawLassoCursor(QPainter& p, QSizeF) {
    // Loop at the top right, tail ending at the hot spot (0, 15).
    QPainterPath loop;
    loop.addEllipse(QRectF(5, 1.5, 9.5, 7));
    outlined(p, loop, 1.3);
    QPainterPath tail;
    tail.moveTo(7, 8.2);
    tail.cubicTo(5, 10, 4, 11, 5, 12.5);
    // Continues from the end of the previous curve.
    tail.cubicTo(5.5, 13.5, 3, 14.5, 1, 15);
    outlined(p, tail, 1.3);
}

void drawAirbrushCursor(QPainter& p, QSizeF) {
    // Nozzle at (6, 3), body down to the right, with a spray cone.
    QPainterPath body;
    body.moveTo(6, 3);
    body.lineTo(9, 6);
    body.lineTo(14.5, 11.5);
    body.lineTo(12, 14);
    body.lineTo(6.5, 8.5);
    body.lineTo(3.5, 5.5);
    body.closeSubpath();
    // Filled, so the picture under the cursor does not show through the body.
    outlined(p, body, 1.0, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (QPointF d : {QPointF(2, 1), QPointF(4, 0.5), QPointF(1, 3), QPointF(2.5, 2.5)})
        p.drawEllipse(d, 0.7, 0.7);
}

void drawBombCursor(QPainter& p, QSizeF) {
    QPainterPath ball;
    ball.addEllipse(QPointF(8, 8), 5.5, 5.5);
    outlined(p, ball, 1.0, true);
    QPainterPath fuse;
    // Starts inside the ball's edge, about 4.9 from its centre against a radius of 5.5, so no gap
    // opens between the two.
    fuse.moveTo(11.5, 4.5);
    fuse.quadTo(13.5, 1.5, 15, 2);
    outlined(p, fuse, 1.0);
    p.setPen(QPen(Qt::black, 1));
    // The cross comes after the ball, whose white fill would otherwise cover it.
    p.drawLine(QPointF(6, 8), QPointF(10, 8));
    p.drawLine(QPointF(8, 6), QPointF(8, 10));
}

void drawEyedropCursor(QPainter& p, QSizeF) {
    // Pipette from the tip (1, 15) up to the bulb at the top right.
    QPainterPath tube;
    tube.moveTo(1, 15);
    tube.lineTo(2, 12);
    tube.lineTo(9, 5);
    tube.lineTo(11, 7);
    tube.lineTo(4, 14);
    tube.closeSubpath();
    outlined(p, tube, 1.0, true);
    QPainterPath bulb;
    bulb.addEllipse(QRectF(9.5, 1, 5.5, 5.5));
    // Drawn last, so the bulb covers the upper end of the tube.
    outlined(p, bulb, 1.0, true);
}

void drawBucketCursor(QPainter& p, QSizeF) {
    // Tilted paint bucket with the drip ending at (14, 13).
    p.save();
    // Translate first, then rotate: the can is drawn around the origin and so tilts about (7, 8).
    // In the other order the offset itself would be rotated.
    p.translate(7, 8);
    p.rotate(-35);
    QPainterPath can;
    can.addRoundedRect(QRectF(-4.5, -4, 9, 9), 1.5, 1.5);
    outlined(p, can, 1.0, true);
    QPainterPath handle;
    handle.moveTo(-3.5, -4);
    handle.cubicTo(-3.5, -8.5, 3.5, -8.5, 3.5, -4);
    outlined(p, handle, 1.0);
    // Back to plain cursor coordinates; the drip below is given in those, not in the tilted ones.
    p.restore();
    QPainterPath drip;
    drip.moveTo(11, 5);
    drip.cubicTo(13.5, 7, 14, 10, 14, 13);
    outlined(p, drip, 1.2);
}

void drawZoomCursor(QPainter& p, QSizeF) {
    QPainterPath lens;
    lens.addEllipse(QPointF(9.5, 6.5), 5, 5);
    outlined(p, lens, 1.4);
    QPainterPath handle;
    // Begins on the lens's rim, about 4.9 from its centre against a radius of 5.
    handle.moveTo(6, 10);
    handle.lineTo(1.5, 14.5);
    outlined(p, handle, 2.2);
    p.setPen(QPen(Qt::black, 1.2));
    // The plus has arms of equal length, centred on the lens at (9.5, 6.5). The lens itself is not
    // filled, so the picture shows around the plus.
    p.drawLine(QPointF(7.3, 6.5), QPointF(11.7, 6.5));
    p.drawLine(QPointF(9.5, 4.3), QPointF(9.5, 8.7));
}

// ---- tool button and colour well backgrounds ---------------------------------

void drawToolBackground(QPainter& p, QSizeF s, bool pressed) {
    // Keeps a transparent margin of 1 unit; the further half unit below aligns the border with the
    // pixels, as in roundedBox.
    const QRectF r(QPointF(1, 1), s - QSizeF(2, 2));
    if (pressed) {
        // Darker at the top than at the bottom, so the button looks sunken; the hover state is
        // flat and lighter.
        QLinearGradient g(0, 0, 0, s.height());
        g.setColorAt(0, QColor(28, 28, 28));
        g.setColorAt(1, QColor(44, 44, 44));
        p.setPen(QPen(QColor(20, 20, 20), 1));
        p.setBrush(g);
    } else {
        p.setPen(QPen(QColor(90, 90, 90), 1));
        p.setBrush(QColor(62, 62, 62));
    }
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

void drawKnob(QPainter& p, QSizeF s) {
    const QPointF c(s.width() / 2, s.height() / 2);
    // The centre of the highlight sits up and to the left, which makes the disc look round and lit
    // from there.
    QRadialGradient g(c - QPointF(2, 2), s.width() * 0.6);
    g.setColorAt(0, QColor(250, 250, 250));
    g.setColorAt(1, QColor(200, 200, 200));
    p.setPen(QPen(QColor(30, 30, 30, 160), 1));
    p.setBrush(g);
    // The radius leaves room for the border and a 1 unit margin: at 18 x 18 it is 7.5, and the
    // stroke reaches 8 of the 9 available.
    p.drawEllipse(c, s.width() / 2 - 1.5, s.height() / 2 - 1.5);
}

// ---- check box mark ----------------------------------------------------------

void drawCheck(QPainter& p, QSizeF s) {
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // At 12 x 12 the stroke goes through (2.5, 6.24), (5.04, 9) and (9.5, 3).
    p.drawPolyline(
        QPolygonF({QPointF(2.5, s.height() * 0.52), QPointF(s.width() * 0.42, s.height() - 3),
                   QPointF(s.width() - 2.5, 3)}));
}

// ---- application icon ---------------------------------------------------------

void drawAppIcon(QPainter& p, QSizeF s) {
    // Measures are fractions of the width alone, so the icon must be square. At 256 the lens
    // radius is 76.8.
    const qreal w = s.width();
    const QRectF tile(w * 0.06, w * 0.06, w * 0.88, w * 0.88);
    QLinearGradient bg(tile.topLeft(), tile.bottomLeft());
    bg.setColorAt(0, QColor(58, 58, 60));
    bg.setColorAt(1, QColor(28, 28, 30));
    // Stays in force for the tile, the lens and the grain; the next pen is set for the divider.
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(tile, w * 0.2, w * 0.2);

    // A lens: the left half grainy (noisy), the right half smooth (denoised).
    const QPointF c = tile.center();
    const qreal rad = w * 0.3;
    QPainterPath disc;
    disc.addEllipse(c, rad, rad);
    QRadialGradient lens(c - QPointF(rad * 0.3, rad * 0.35), rad * 1.3);
    lens.setColorAt(0, QColor(255, 176, 64));
    lens.setColorAt(1, QColor(230, 96, 0));
    p.setBrush(lens);
    p.drawPath(disc);

    // Keeps the clip below from affecting the divider and rings, which reach beyond it.
    p.save();
    p.setClipPath(disc);
    // IntersectClip narrows the disc to its left half; the default operation would replace the
    // disc, and grain would spill into the corners around it.
    p.setClipRect(QRectF(c.x() - rad, c.y() - rad, rad, 2 * rad), Qt::IntersectClip);
    // Deterministic grain (a small LCG, so the icon is reproducible).
    quint32 seed = 20261220u;
    // Steps the seed, with the multiplication wrapping at 32 bits, and turns its upper 24 bits
    // into a number from 0 up to but not including 1.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1 << 24);
    };
    // `w` is in 1x units, so both resolutions get the same 1536 dots at width 256. The seed starts
    // afresh on each call, so their pattern matches too.
    for (int i = 0; i < int(w * 6); ++i) {
        const QPointF d(c.x() - rad + next() * rad, c.y() - rad + next() * 2 * rad);
        const int v = next() < 0.5 ? 0 : 255;
        // Black or white with equal chance, at an opacity of 90 to 179 out of 255, so the lens
        // colour still shows through.
        p.setBrush(QColor(v, v, v, 90 + int(next() * 90)));
        p.drawEllipse(d, w * 0.008, w * 0.008);
    }
    p.restore();

    // Divider and ring.
    p.setPen(QPen(QColor(255, 255, 255, 220), w * 0.012));
    // Drawn before the ring, which then covers the line's ends.
    p.drawLine(QPointF(c.x(), c.y() - rad), QPointF(c.x(), c.y() + rad));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(20, 20, 20), w * 0.03));
    // The stroke is 0.03 w wide and centred 0.015 w outside the lens, so its inner edge meets the
    // lens's rim exactly. The thin light ring after it leaves a gap of 0.005 w.
    p.drawEllipse(c, rad + w * 0.015, rad + w * 0.015);
    p.setPen(QPen(QColor(255, 255, 255, 60), w * 0.01));
    p.drawEllipse(c, rad + w * 0.04, rad + w * 0.04);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QGuiApplication, which chooses its platform plugin when constructed.
    // "offscreen" lets the tool run without a display; a value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt removes its own options from argc
    // and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    g_outDir = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent directories as well, and succeeds when the directory is already
    // there.
    if (!QDir().mkpath(g_outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // Each writeImage call runs whatever `ok` already holds, so one failure does not skip later
    // images and a single run reports them all.
    bool ok = true;
    const QSize tab(44, 30);
    // A DrawFn receives only the painter and the size; the lambda supplies the on or off state.
    ok &=
        writeImage("settings", tab, [](QPainter& p, QSizeF s) { drawSettingsGlyph(p, s, false); });
    ok &= writeImage("settings_on", tab,
                     [](QPainter& p, QSizeF s) { drawSettingsGlyph(p, s, true); });
    ok &= writeImage("files", tab, [](QPainter& p, QSizeF s) { drawFilesGlyph(p, s, false); });
    ok &= writeImage("files_on", tab, [](QPainter& p, QSizeF s) { drawFilesGlyph(p, s, true); });

    const QSize zoom(48, 26);
    // One row per zoom button: the file name's stem, the text on it, and whether the symbol
    // replaces the text.
    const struct {
        const char* name;
        const char* label;
        bool fit;
    } steps[] = {{"scale200", "200%", false},
                 {"scale100", "100%", false},
                 {"scale50", "50%", false},
                 {"scalefit", "", true}};
    for (const auto& st : steps) {
        for (bool on : {false, true}) {
            const QString label = QString::fromLatin1(st.label);
            const bool fit = st.fit;
            ok &= writeImage(
                QString::fromLatin1(st.name) + (on ? "_on" : ""), zoom,
                [label, fit, on](QPainter& p, QSizeF s) { drawScale(p, s, label, fit, on); });
        }
    }

    const QSize preset(128, 46);
    // Writes type0 to type7, each with an "_on" twin. The count must match kPresetTitles and the
    // eight bars in drawPreset.
    for (int t = 0; t < 8; ++t)
        for (bool on : {false, true})
            ok &= writeImage(QString("type%1%2").arg(t).arg(on ? "_on" : ""), preset,
                             [t, on](QPainter& p, QSizeF s) { drawPreset(p, s, t, on); });

    for (bool on : {false, true})
        ok &= writeImage(QString("typeauto%1").arg(on ? "_on" : ""), preset,
                         [on](QPainter& p, QSizeF s) { drawAutoPreset(p, s, on); });

    ok &= writeImage("mat-close", QSize(60, 28), drawClose);

    // The cursor drawings ignore the size they are given and use fixed coordinates, so this must
    // stay 16 x 16.
    const QSize cur(16, 16);
    ok &= writeImage("lasso_cursor", cur, drawLassoCursor);
    ok &= writeImage("airbrush-cursor-2", cur, drawAirbrushCursor);
    ok &= writeImage("bomb-cursor", cur, drawBombCursor);
    ok &= writeImage("eyedrop-cursor", cur, drawEyedropCursor);
    ok &= writeImage("bucket-cursor", cur, drawBucketCursor);
    ok &= writeImage("zoom-cursor-2", cur, drawZoomCursor);

    // Each stem gives a "pressed" and a "hovered" image, such as pressedwide.png; the same drawing
    // stretches to the four sizes.
    const struct {
        const char* stem;
        QSize size;
    } backs[] = {
        {"small", {32, 32}}, {"wide", {64, 32}}, {"widetall", {64, 48}}, {"well", {48, 24}}};
    for (const auto& b : backs) {
        ok &= writeImage(QString("pressed%1").arg(b.stem), b.size,
                         [](QPainter& p, QSizeF s) { drawToolBackground(p, s, true); });
        ok &= writeImage(QString("hovered%1").arg(b.stem), b.size,
                         [](QPainter& p, QSizeF s) { drawToolBackground(p, s, false); });
    }
    ok &= writeImage("knob", QSize(18, 18), drawKnob);
    ok &= writeImage("check", QSize(12, 12), drawCheck);

    ok &= writeImage("velmora", QSize(256, 256), drawAppIcon);

    // Printed after failures too; the count then falls short and the exit code is 1. A wrong
    // command line exits with 2.
    std::printf("%d images written to %s\n", g_written, qPrintable(g_outDir));
    return ok ? 0 : 1;
}
