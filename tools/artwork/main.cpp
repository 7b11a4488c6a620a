// Draws the status icons, the button pictures and the built-in logo.
// Every picture is drawn on white; white counts as transparent where the
// windows show it, so each PNG also carries a real alpha channel.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <initializer_list>

namespace {

// The icons take their borders from these with darker(), which divides the HSV value: darker(130)
// on kRed brings its brightest channel from 211 to about 162. Changing a colour here therefore
// shifts its borders too.
const QColor kRed(0xd3, 0x2f, 0x2f);
const QColor kGreen(0x2e, 0x9d, 0x3a);
const QColor kDarkGreen(0x1b, 0x6e, 0x26);
const QColor kBlue(0x1f, 0x5f, 0xbf);

// The fill is needed because a new QImage holds uninitialised pixels, and whatever the drawing
// leaves untouched must come out fully transparent.
QImage canvas(int w = 32, int h = 32)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A 32 x 32 transparent picture, drawn antialiased by `draw`.
template <typename Draw>
QImage drawn(Draw draw)
{
    QImage image = canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    // Painting ends while the image is still local, so no painter is active on it when it is
    // handed to the caller.
    p.end();
    return image;
}

// A closed outline through the given corners, in order.
QPainterPath outline(std::initializer_list<QPointF> corners)
{
    QPainterPath path;
    // The list must hold at least one corner, since the first is read without a check.
    path.moveTo(*corners.begin());
    for (auto it = corners.begin() + 1; it != corners.end(); ++it)
        path.lineTo(*it);
    path.closeSubpath();
    return path;
}

// A white check mark from `start` down to `bottom` and up to `end`.
void whiteTick(QPainter &p, QPointF start, QPointF bottom, QPointF end)
{
    QPainterPath tick;
    tick.moveTo(start);
    tick.lineTo(bottom);
    tick.lineTo(end);
    // The pen and brush set here stay on the painter afterwards, so a caller that goes on drawing
    // must set its own.
    p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

// `top` is the middle of the bar's upper edge. The bar takes 62 % of the height and the dot is
// centred at 86 %. In failedIcon (top 7, height 19, width 4.2) the bar runs from y 7 to 18.78, and
// the dot sits at 23.34 with radius 2.6, ending near 25.9.
void exclamation(QPainter &p, QPointF top, qreal height, qreal width)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath bar;
    bar.addRoundedRect(QRectF(top.x() - width / 2, top.y(), width, height * 0.62), width / 2, width / 2);
    p.drawPath(bar);
    p.drawEllipse(QPointF(top.x(), top.y() + height * 0.86), width * 0.62, width * 0.62);
}

QImage failedIcon()
{
    return drawn([&](QPainter &p) {
        p.setPen(QPen(kRed.darker(130), 1.2));
        p.setBrush(kRed);
        p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
        exclamation(p, QPointF(16, 7), 19, 4.2);
    });
}

QImage checkMark(const QColor &color, qreal width)
{
    // Capturing by reference is fine because drawn() runs the lambda before it returns, while
    // `color` and `width` still exist.
    return drawn([&](QPainter &p) {
        QPainterPath path;
        path.moveTo(4, 17);
        path.lineTo(12.5, 25.5);
        path.lineTo(28, 6.5);
        // The same path is stroked twice. The darker stroke is 2 wider and must come first, so
        // that 1 pixel of it shows on each side as a border: 6.5 under 4.5 for the green mark.
        p.setPen(QPen(color.darker(140), width + 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
        p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    });
}

QImage arrowsIcon()
{
    return drawn([&](QPainter &p) {
        const QRectF ring(6, 6, 20, 20);
        for (int half = 0; half < 2; ++half) {
            const int start = half * 180 + 20;
            p.setPen(QPen(kGreen, 4.5, Qt::SolidLine, Qt::FlatCap));
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. The halves cover 20 to 160 and 200 to 340 degrees, which leaves two gaps of
            // 40.
            p.drawArc(ring, start * 16, 140 * 16);
            // Arrow head at the end of the arc, pointing along the circle.
            p.save();
            p.translate(16, 16);
            // QPainter::rotate turns clockwise for positive angles while drawArc counts the other
            // way, hence the minus sign. Afterwards the x axis runs from the centre through the
            // arc's end, so x = 10 in the head lies on the ring's radius.
            p.rotate(-(start + 140));
            QPolygonF head;
            head << QPointF(4.5, 0) << QPointF(15.5, 0) << QPointF(10, 7);
            p.setPen(Qt::NoPen);
            p.setBrush(kGreen);
            p.drawPolygon(head);
            // Without this the second half would start from the moved and rotated axes of the
            // first.
            p.restore();
        }
    });
}

QImage warningIcon()
{
    return drawn([&](QPainter &p) {
        QPainterPath triangle;
        triangle.moveTo(16, 2.5);
        triangle.lineTo(30, 28.5);
        triangle.lineTo(2, 28.5);
        triangle.closeSubpath();
        p.setPen(QPen(kRed.darker(130), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(kRed);
        p.drawPath(triangle);
        // The mark ends near y 26, which keeps it above the triangle's base at 28.5.
        exclamation(p, QPointF(16, 10), 16, 3.6);
    });
}

QImage cancelIcon()
{
    return drawn([&](QPainter &p) {
        p.setPen(QPen(kRed.darker(130), 1.2));
        p.setBrush(kRed);
        p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
        p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
    });
}

QImage reportIcon()
{
    return drawn([&](QPainter &p) {
        // The half-pixel corners let a pen of width 1 cover whole pixels, so the straight edges
        // stay sharp under antialiasing. The slanted corner is completed by the two fold lines
        // below.
        const QPainterPath sheet = outline({{6.5, 2.5}, {20.5, 2.5}, {26.5, 8.5}, {26.5, 29.5}, {6.5, 29.5}});
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
        p.setBrush(QColor(0xfa, 0xfa, 0xf4));
        p.drawPath(sheet);
        p.drawLine(QPointF(20.5, 2.5), QPointF(20.5, 8.5));
        p.drawLine(QPointF(20.5, 8.5), QPointF(26.5, 8.5));
        p.setPen(QPen(kBlue, 1.6));
        for (int i = 0; i < 6; ++i) {
            const qreal y = 12 + i * 3;
            // Lines sit at y 12, 15 and so on to 27; the last stops at x 17, like the end of a
            // paragraph.
            p.drawLine(QPointF(9.5, y), QPointF(i == 5 ? 17 : 23.5, y));
        }
    });
}

QImage okIcon()
{
    return drawn([&](QPainter &p) {
        p.setPen(QPen(kDarkGreen, 1.2));
        p.setBrush(kGreen);
        p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
        whiteTick(p, {9, 16.5}, {14, 21.5}, {23, 10.5});
    });
}

QImage saveIcon()
{
    return drawn([&](QPainter &p) {
        const QPainterPath disk = outline({{3.5, 3.5}, {24.5, 3.5}, {28.5, 7.5}, {28.5, 28.5}, {3.5, 28.5}});
        p.setPen(QPen(kBlue.darker(150), 1));
        p.setBrush(kBlue);
        p.drawPath(disk);
        // The filled parts need no border; the pen returns for the lines on the label.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd8, 0xdd, 0xe6));
        p.drawRect(QRectF(9, 4, 13, 8)); // shutter
        p.setBrush(kBlue.darker(150));
        p.drawRect(QRectF(17, 5.5, 3, 5));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(7, 16, 18, 12)); // label
        p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1));
        p.drawLine(QPointF(9, 20.5), QPointF(23, 20.5));
        p.drawLine(QPointF(9, 24.5), QPointF(23, 24.5));
    });
}

QImage logo()
{
    // JPEG stores no alpha, so this picture is opaque white instead of coming from canvas(). The
    // windowLogo test expects exactly 204 x 48.
    QImage image(204, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A shield with a check mark, then the product name.
    QPainterPath shield;
    shield.moveTo(24, 5);
    shield.cubicTo(30, 9, 36, 9, 40, 9);
    shield.cubicTo(40, 28, 34, 37, 24, 43);
    shield.cubicTo(14, 37, 8, 28, 8, 9);
    shield.cubicTo(12, 9, 18, 9, 24, 5);
    // The gradient uses picture coordinates, and its y range 5 to 43 matches the shield's top and
    // tip. Moving the shield means moving these too.
    QLinearGradient fill(0, 5, 0, 43);
    fill.setColorAt(0, kBlue.lighter(130));
    fill.setColorAt(1, kBlue.darker(120));
    p.setPen(QPen(kBlue.darker(160), 1.2));
    p.setBrush(fill);
    p.drawPath(shield);
    whiteTick(p, {16, 24}, {22, 30}, {32, 17});

    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels keeps the text the same whatever the screen's DPI.
    font.setPixelSize(22);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kBlue.darker(130));
    p.drawText(QRectF(48, 4, 154, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("vpn"));
    // The name is drawn in two calls because its halves differ in colour; the advance width places
    // the second where the first ends.
    const int vpnWidth = QFontMetrics(font).horizontalAdvance(QStringLiteral("vpn"));
    p.setPen(kGreen.darker(120));
    p.drawText(QRectF(48 + vpnWidth, 4, 154, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("checkup"));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(10);
    p.setFont(small);
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.drawText(QRectF(49, 30, 154, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("remote access check"));
    return image;
}

bool save(const QImage &image, const QString &path, const char *format)
{
    // Only the first letter of the format is looked at: JPEG gets quality 92, and -1 leaves Qt's
    // default for PNG.
    if (!image.save(path, format, format[0] == 'J' ? 92 : -1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Fonts and text drawing need a QGuiApplication, so it must exist before logo() runs.
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // This also creates the output folder itself, which logo.jpg goes into. If it fails, the saves
    // below fail and report it.
    QDir().mkpath(out + QStringLiteral("/icons"));
    bool ok = true;
    // &= does not short-circuit, so after a failed write the remaining pictures are still
    // attempted and each failure is printed.
    ok &= save(failedIcon(), out + QStringLiteral("/icons/status0.png"), "PNG");
    ok &= save(checkMark(kGreen, 4.5), out + QStringLiteral("/icons/status1.png"), "PNG");
    ok &= save(arrowsIcon(), out + QStringLiteral("/icons/status2.png"), "PNG");
    ok &= save(warningIcon(), out + QStringLiteral("/icons/status3.png"), "PNG");
    ok &= save(checkMark(kGreen, 4.5), out + QStringLiteral("/icons/checkup.png"), "PNG");
    ok &= save(cancelIcon(), out + QStringLiteral("/icons/cancel.png"), "PNG");
    ok &= save(reportIcon(), out + QStringLiteral("/icons/report.png"), "PNG");
    ok &= save(okIcon(), out + QStringLiteral("/icons/ok.png"), "PNG");
    ok &= save(saveIcon(), out + QStringLiteral("/icons/save.png"), "PNG");
    ok &= save(logo(), out + QStringLiteral("/logo.jpg"), "JPEG");
    // One failed write is enough for exit code 1, so a calling script can notice an incomplete
    // set.
    return ok ? 0 : 1;
}
