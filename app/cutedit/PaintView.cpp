/*
 * Draws the head with OpenGL and turns mouse input into camera turns, brush strokes and dot moves.
 * A pointer position becomes a ray in headPointAt(), the CutScene picks the point it hits, and the
 * edit goes to the scene; rebuilt geometry reaches the GPU in the next paintGL(), which compares
 * the scene's stamp with the uploaded one. The camera exists only as orbit_, from which drawing,
 * picking and label placement all derive their matrices. GL objects are made in initializeGL() and
 * freed in releaseGL(), both of which need the context current.
 */
#include "app/cutedit/PaintView.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace app::cutedit {

using facetta::vec3;
using facetta::heads::CutScene;

namespace {

constexpr float kFov = 30;  // vertical, degrees
constexpr float kPi = 3.14159265f;
constexpr int kKnob = 44, kKnobMargin = 12;

// The system's blue, green and red.
const QColor kBlue(0, 122, 255), kGreen(52, 199, 89), kRed(255, 59, 48);

// The attribute locations match the order in uploadGeometry(). Normals are passed on without any
// rotation, so the light is fixed to the model and does not move with the camera.
const char* kLitVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNrm;
layout(location = 2) in vec2 aUV;
layout(location = 3) in vec3 aCol;
uniform mat4 uMvp;
out vec3 vNrm;
out vec2 vUV;
out vec3 vCol;
void main() {
    vNrm = aNrm;
    vUV = aUV;
    vCol = aCol;
    gl_Position = uMvp * vec4(aPos, 1.0);
})";

// Lambert light: ambient 0.75 and a directional 0.45; double-sided, so a back face turns its normal.
// Premultiplied output.
const char* kLitFragment = R"(#version 330 core
in vec3 vNrm;
in vec2 vUV;
in vec3 vCol;
uniform sampler2D uPic;
uniform vec3 uTint;
uniform float uAlpha;
uniform vec3 uToLight;
out vec4 fragColour;
void main() {
    vec3 n = length(vNrm) > 1e-6 ? normalize(vNrm) : vec3(0.0, 0.0, 1.0);
    if (!gl_FrontFacing)
        n = -n;
    float lit = 0.75 + 0.45 * max(dot(n, uToLight), 0.0);
    vec3 c = min(texture(uPic, vUV).rgb * vCol * lit * uTint, vec3(1.0));
    fragColour = vec4(c * uAlpha, uAlpha);
})";

// Serves the brush and dot spheres, which carry positions only.
const char* kFlatVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 uMvp;
void main() { gl_Position = uMvp * vec4(aPos, 1.0); })";

const char* kFlatFragment = R"(#version 330 core
uniform vec4 uColour;
out vec4 fragColour;
void main() { fragColour = vec4(uColour.rgb * uColour.a, uColour.a); })";

QVector3D q(const vec3& v)
{
    return {v.x, v.y, v.z};
}

// Returns the plain colour with alpha beside it; kFlatFragment does the multiplication.
QVector4D premultiplied(const QColor& c, float alpha)
{
    return {float(c.redF()), float(c.greenF()), float(c.blueF()), alpha};
}

}  // namespace

TurnKnob::TurnKnob(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);  // the view handles presses on it
    setAccessibleName(QStringLiteral("Turn the model"));
    resize(kKnob, kKnob);
}

void TurnKnob::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int grey = lit ? 107 : 61;  // brightness 0.42 or 0.24
    QColor fill(grey, grey, grey);
    fill.setAlphaF(0.92);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    // A round arrow about a tilted ring: turning in three dimensions.
    const QPointF c = QRectF(rect()).center();
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF ring(c.x() - 10, c.y() - 5, 20, 10);
    // Qt counts arcs in sixteenths of a degree, anticlockwise: from 200 over 300 degrees ends at
    // 500, which is 140. The arrow head below is placed there.
    p.drawArc(ring, 200 * 16, 300 * 16);
    p.drawEllipse(QRectF(c.x() - 3, c.y() - 9, 6, 18));
    const double a = 140 * kPi / 180;  // the arc's end
    // The sine is subtracted because y grows downwards on the widget. The tip lies about 7.7 left
    // of and 3.2 above the centre.
    const QPointF tip(c.x() + 10 * std::cos(a), c.y() - 5 * std::sin(a));
    QPainterPath head;
    head.moveTo(tip + QPointF(-4, -3));
    head.lineTo(tip);
    head.lineTo(tip + QPointF(1, -5));
    p.drawPath(head);
}

PaintView::PaintView(CutScene& cut, QWidget* parent)
    : QOpenGLWidget(parent)
    , cut_(cut)
    , labels_(new DotLabels(*this))
    , knob_(new TurnKnob(this))
{
    // The format must be set before the widget is first shown, when the context is made. The
    // shaders need version 3.3 core.
    QSurfaceFormat f = format();
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    f.setSamples(4);
    f.setDepthBufferSize(24);
    setFormat(f);
    // Without tracking, moves would arrive only with a button down and hover() would not run.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    orbit_.target = cut_.centre;
    // With a 30 degree view, 2.4 spans away shows 2 * 2.4 * tan 15° = about 1.29 spans of height,
    // so there is a margin around the model.
    orbit_.distance = 2.4f * cut_.span;
    hoverClock_.start();
}

// Deleting GL objects needs their context current. In the sheet, the scene is destroyed with the
// state before this child widget is, so nothing on this path may touch cut_.
PaintView::~PaintView()
{
    if (context()) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
}

// Turning and placing dots have no brush, so its ball is hidden at once; for Keep and Erase the
// next hover brings it back.
void PaintView::setTool(CutTool tool)
{
    tool_ = tool;
    if (tool == CutTool::turn || tool == CutTool::face) {
        cut_.showBrush(std::nullopt, false, 1);
        update();
    }
}

// A fraction of the model's span, multiplied by cut_.span where it is used. It does not repaint by
// itself.
void PaintView::setBrush(double brush)
{
    brush_ = float(brush);
}

void PaintView::setOrbit(const Orbit& orbit)
{
    orbit_ = orbit;
    update();
}

// Spherical coordinates about the target: yaw 0 and pitch 0 put the camera on the +z side, a
// growing yaw moves it towards +x and a growing pitch raises it.
vec3 PaintView::cameraPosition() const
{
    const float cp = std::cos(orbit_.pitch), d = orbit_.distance;
    return {orbit_.target.x + d * std::sin(orbit_.yaw) * cp, orbit_.target.y + d * std::sin(orbit_.pitch),
            orbit_.target.z + d * std::cos(orbit_.yaw) * cp};
}

// This up vector is at right angles to the line of sight at every pitch, so lookAt() does not
// degenerate at the poles as it would with a fixed +y. At yaw 0 and pitch 90° it is (0, 0, -1).
QMatrix4x4 PaintView::viewMatrix() const
{
    // Turntable: up follows the pitch, so turning over the top shows the model upside down.
    const QVector3D up(-std::sin(orbit_.yaw) * std::sin(orbit_.pitch), std::cos(orbit_.pitch),
                       -std::cos(orbit_.yaw) * std::sin(orbit_.pitch));
    QMatrix4x4 v;
    v.lookAt(q(cameraPosition()), q(orbit_.target), up);
    return v;
}

QMatrix4x4 PaintView::projectionMatrix() const
{
    QMatrix4x4 p;
    // The floor of 1 avoids a division by zero while the widget has no size.
    p.perspective(kFov, float(std::max(1, width())) / float(std::max(1, height())), 0.01f, 100.0f);
    return p;
}

std::optional<QPointF> PaintView::project(const vec3& point) const
{
    const QVector4D c = projectionMatrix() * viewMatrix() * QVector4D(point.x, point.y, point.z, 1);
    // A w of zero or less means the point is not in front of the camera, where the division would
    // give a meaningless mirrored position.
    if (!(c.w() > 0))
        return std::nullopt;
    // Maps -1 to 1 onto widget coordinates, with y flipped because it grows downwards there.
    return QPointF((c.x() / c.w() + 1) / 2 * width(), (1 - c.y() / c.w()) / 2 * height());
}

// The reverse of project(): the pointer is mapped back onto the near and far planes, and the scene
// is asked what the line between them hits. The direction is not normalised; it spans the whole
// depth. The result is empty when the pick finds nothing.
std::optional<vec3> PaintView::headPointAt(QPointF pos) const
{
    const QMatrix4x4 inv = (projectionMatrix() * viewMatrix()).inverted();
    const float x = float(2 * pos.x() / std::max(1, width()) - 1), y = float(1 - 2 * pos.y() / std::max(1, height()));
    const QVector3D nearP = inv.map(QVector3D(x, y, -1)), farP = inv.map(QVector3D(x, y, 1));
    const QVector3D d = farP - nearP;
    return cut_.pick(vec3(nearP.x(), nearP.y(), nearP.z()), vec3(d.x(), d.y(), d.z()));
}

std::optional<int> PaintView::dotNear(QPointF pos) const
{
    std::optional<int> best;
    // Only dots less than 24 pixels away count, and the nearest wins; on a tie the lower index
    // stays.
    double bestDistance = 24;
    for (std::size_t i = 0; i < cut_.dots.size(); ++i) {
        const auto at = project(cut_.dots[i]);
        if (!at)
            continue;
        const double d = std::hypot(at->x() - pos.x(), at->y() - pos.y());
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

// Guesses the three dots from the model's height on screen. With top 600 and bottom 100, h is 500:
// the eyes go to 490, 45 pixels either side of the middle, and the mouth to 420. Existing dots are
// left alone, so repeated calls do no harm.
void PaintView::placeDefaultDots()
{
    if (!cut_.dots.empty())
        return;
    const auto topAt = project(vec3(cut_.centre.x, cut_.hi.y, cut_.centre.z));
    const auto bottomAt = project(vec3(cut_.centre.x, cut_.lo.y, cut_.centre.z));
    if (!topAt || !bottomAt)
        return;
    // Heights grow upwards here.
    const double H = height(), top = H - topAt->y(), bottom = H - bottomAt->y();
    // Seen upside down or exactly from above, the fractions below would make no sense.
    if (!(top > bottom))
        return;
    const double h = top - bottom, eye = top - 0.22 * h, mouth = top - 0.36 * h, middle = top - 0.29 * h,
                 side = 0.09 * h, cx = width() / 2.0;
    // A guess whose ray misses the model takes the point hit at mid-face, or the model's centre if
    // that misses too, so three dots are set in any case.
    const vec3 fallback = headPointAt(QPointF(cx, H - middle)).value_or(cut_.centre);
    auto at = [&](double x, double y) { return headPointAt(QPointF(x, H - y)).value_or(fallback); };
    cut_.setDots({at(cx - side, eye), at(cx + side, eye), at(cx, mouth)});
    update();
}

// In an 800 by 600 view the knob's corner is at (744, 544).
QRect PaintView::knobRect() const
{
    return {width() - kKnob - kKnobMargin, height() - kKnob - kKnobMargin, kKnob, kKnob};
}

bool PaintView::nearKnob(QPointF pos) const
{
    return QRectF(knobRect()).adjusted(-4, -4, 4, 4).contains(pos);
}

// The width test skips the tiny sizes a widget can have before layout. Placement is deferred to
// the event loop; if several calls queue up, the first to succeed makes the rest return early.
void PaintView::relayout()
{
    labels_->setGeometry(rect());
    knob_->setGeometry(knobRect());
    if (cut_.dots.empty() && width() > 50)
        QTimer::singleShot(0, this, [this] { placeDefaultDots(); });
}

void PaintView::resizeEvent(QResizeEvent* event)
{
    QOpenGLWidget::resizeEvent(event);
    relayout();
}

void PaintView::showEvent(QShowEvent* event)
{
    QOpenGLWidget::showEvent(event);
    // Shown and sized, the widget has made its context; without one nothing would ever be drawn.
    QTimer::singleShot(0, this, [this] {
        // Visibility is tested again because the widget may have been hidden before the timer
        // fired.
        if (isVisible() && !isValid() && onDrawingFailed_)
            onDrawingFailed_();
    });
}

bool PaintView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The knob lets mouse events through and so gets no tooltip event of its own; the view
        // shows the text for it.
        if (knobRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("Drag from here to turn the model"), this,
                               knobRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QOpenGLWidget::event(event);
}

// `fromKnob` also stands for the right button. The two flags keep apart a turn that lights the
// knob (orbiting_) and a plain left drag on the view (ownTurn_).
void PaintView::beginOrbit(QPointF pos, bool fromKnob)
{
    if (fromKnob) {
        cut_.showBrush(std::nullopt, false, 1);
        orbiting_ = true;
        knob_->lit = true;
        knob_->update();
    } else {
        ownTurn_ = true;
    }
    // The starting orbit and position are kept so that each move is computed from the start, and
    // rounding errors do not add up.
    turnFrom_ = orbit_;
    turnStart_ = pos;
    update();
}

void PaintView::continueOrbit(QPointF pos)
{
    // Dragging across the shorter side makes half a turn: with 600 pixels, a 300 pixel drag turns
    // 90°. Yaw is subtracted so that the model follows the pointer.
    const float k = kPi / float(std::max(1, std::min(width(), height())));
    orbit_.yaw = turnFrom_.yaw - float(pos.x() - turnStart_.x()) * k;
    orbit_.pitch = turnFrom_.pitch + float(pos.y() - turnStart_.y()) * k;
    update();
}

void PaintView::endOrbit()
{
    if (orbiting_) {
        orbiting_ = false;
        knob_->lit = false;
        knob_->update();
    }
    ownTurn_ = false;
}

void PaintView::paintDab(QPointF pos)
{
    const auto hit = headPointAt(pos);
    if (!hit)
        return;
    const bool keep = tool_ == CutTool::keep;
    const float r = brush_ * cut_.span;
    cut_.showBrush(*hit, keep, r);
    // addDab() must come first in this condition: a dab made while a rebuild is pending still has
    // to be recorded, and the pending rebuild then includes it.
    if (cut_.addDab(keep, *hit, r) && !rebuildDue_) {
        // At most one rebuild per 0.066 s while painting; mouse up rebuilds at once.
        rebuildDue_ = true;
        QTimer::singleShot(66, this, [this] {
            // Mouse up has already rebuilt and cleared the flag, so this timer has nothing left to
            // do.
            if (!rebuildDue_)
                return;
            rebuildDue_ = false;
            cut_.rebuildGeometry();
            update();
        });
    }
    update();
}

// The order of the tests sets the priority: right button, knob, dot, brush, and turning for
// whatever is left. Alt skips dots and brush, so a left drag then turns the model with any tool.
// Without a face, Keep and Erase turn as well.
void PaintView::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const bool alt = event->modifiers() & Qt::AltModifier;
    if (event->button() == Qt::RightButton) {
        beginOrbit(pos, true);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (nearKnob(pos)) {
        beginOrbit(pos, true);
        return;
    }
    if (tool_ == CutTool::face && !alt) {
        if (auto dot = dotNear(pos)) {
            draggingDot_ = *dot;
            return;
        }
    }
    if (cut_.hasFace && (tool_ == CutTool::keep || tool_ == CutTool::erase) && !alt) {
        // Opens the stroke before its first dab. A plain click therefore paints one dab.
        cut_.beginStroke();
        painting_ = true;
        paintDab(pos);
        return;
    }
    beginOrbit(pos, false);
}

void PaintView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (event->buttons() & Qt::RightButton) {
        if (orbiting_)
            continueOrbit(pos);
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        hover(pos, event->modifiers());
        return;
    }
    if (orbiting_) {
        continueOrbit(pos);
    } else if (!draggingDot_) {
        if (painting_)
            paintDab(pos);
        else if (ownTurn_)
            continueOrbit(pos);
    } else if (auto hit = headPointAt(pos)) {
        cut_.moveDot(*draggingDot_, *hit);
        update();
    }
}

void PaintView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (orbiting_)
            endOrbit();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (orbiting_) {
        endOrbit();
    } else if (!draggingDot_ && !painting_) {
        endOrbit();
    } else if (painting_) {
        painting_ = false;
        // Does not wait for the timer, so the scene is up to date before onEdit_ makes the sheet
        // refresh its buttons.
        cut_.rebuildGeometry();
        rebuildDue_ = false;
        update();
        if (onEdit_)
            onEdit_();
    } else {
        draggingDot_.reset();
        if (onEdit_)
            onEdit_();
    }
}

void PaintView::wheelEvent(QWheelEvent* event)
{
    // An ordinary wheel notch is 120 units. Each notch scales the distance by 0.88, so 2.4 spans
    // become 2.112; as a power it also handles partial notches, two halves giving the same as one
    // whole.
    const double steps = event->angleDelta().y() / 120.0;
    orbit_.distance = std::clamp(float(orbit_.distance * std::pow(0.88, steps)), 0.05f * cut_.span,
                                 40.0f * cut_.span);
    update();
    event->accept();
}

void PaintView::leaveEvent(QEvent* event)
{
    cut_.showBrush(std::nullopt, false, 1);
    update();
    QOpenGLWidget::leaveEvent(event);
}

void PaintView::hover(QPointF pos, Qt::KeyboardModifiers mods)
{
    if (!cut_.hasFace || tool_ == CutTool::turn || tool_ == CutTool::face || (mods & Qt::AltModifier) ||
        nearKnob(pos)) {
        // Repaints only if the ball was visible, not on every move of an unused brush.
        if (cut_.brush.shown) {
            cut_.showBrush(std::nullopt, false, 1);
            update();
        }
        return;
    }
    // The cursor follows at most 20 times a second.
    const qint64 now = hoverClock_.elapsed();
    if (now - lastHoverMs_ < 50)
        return;
    lastHoverMs_ = now;
    // Each pick casts a ray at the model, hence the limit above. A miss passes an empty hit, which
    // hides the ball.
    const auto hit = headPointAt(pos);
    cut_.showBrush(hit, tool_ == CutTool::keep, brush_ * cut_.span);
    update();
}

// ------------------------------------------------------------------------------------------ drawing

void PaintView::initializeGL()
{
    // Qt can call this again with a new context, for instance after the widget moves to another
    // window. Nothing uploaded earlier is valid then, so the stamps are reset to force a fresh
    // upload.
    initializeOpenGLFunctions();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &PaintView::releaseGL, Qt::UniqueConnection);
    uploadedStamp_ = -1;
    vertexUploaded_ = false;

    // A shader that does not compile is left out of its program, and some drivers then link the empty
    // program: every step must have worked.
    const auto build = [](QOpenGLShaderProgram& program, const char* vertex, const char* fragment) {
        // The single & is deliberate: && would skip the second shader after a failure in the
        // first, and the log would lack its errors.
        const bool compiled = program.addShaderFromSourceCode(QOpenGLShader::Vertex, vertex) &
                              program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragment);
        return program.link() && compiled;
    };
    litProgram_ = std::make_unique<QOpenGLShaderProgram>();
    flatProgram_ = std::make_unique<QOpenGLShaderProgram>();
    const bool lit = build(*litProgram_, kLitVertex, kLitFragment);
    const bool flat = build(*flatProgram_, kFlatVertex, kFlatFragment);
    if (!lit || !flat) {
        // No OpenGL 3.3 here: say so where the scene would be rather than show a black area.
        qWarning("cut editor: cannot draw: %s%s", qPrintable(litProgram_->log()), qPrintable(flatProgram_->log()));
        litProgram_.reset();
        flatProgram_.reset();
        // Deferred, because the callback makes the sheet switch pages, which should not happen
        // while Qt is still initialising this widget.
        QTimer::singleShot(0, this, [this] {
            if (onDrawingFailed_)
                onDrawingFailed_();
        });
        return;
    }

    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);

    // A unit sphere, 24 segments around, wound outward.
    const int rings = 12, segs = 24;
    std::vector<float> pts;
    std::vector<std::uint32_t> idx;
    // Gives 13 rows of 25 points; the last point of a row repeats the first to close the seam.
    for (int i = 0; i <= rings; ++i) {
        const float phi = kPi * float(i) / float(rings);
        for (int j = 0; j <= segs; ++j) {
            const float th = 2 * kPi * float(j) / float(segs);
            pts.insert(pts.end(), {std::sin(phi) * std::sin(th), std::cos(phi), std::sin(phi) * std::cos(th)});
        }
    }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            const auto a = std::uint32_t(i * (segs + 1) + j), b = a + 1, c = a + std::uint32_t(segs + 1), d = c + 1;
            // The winding matters, as paintGL() culls back faces of the spheres. In all there are
            // 12 * 24 * 6 = 1728 indices.
            idx.insert(idx.end(), {a, c, b, b, c, d});
        }
    sphereCount_ = GLsizei(idx.size());
    glGenVertexArrays(1, &sphereVao_);
    glBindVertexArray(sphereVao_);
    glGenBuffers(1, &sphereVbo_);
    glBindBuffer(GL_ARRAY_BUFFER, sphereVbo_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(pts.size() * sizeof(float)), pts.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glGenBuffers(1, &sphereIbo_);
    // The vertex array records this binding, so it must be made while sphereVao_ is bound;
    // paintGL() then needs to bind only the array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, sphereIbo_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
    glBindVertexArray(0);

    // One texture per picture of the model; plain white where it has none.
    for (auto pic : cut_.pics) {
        QImage img = CutScene::pictureImage(*cut_.model, pic);
        if (img.isNull()) {
            img = QImage(1, 1, QImage::Format_RGBX8888);
            img.fill(Qt::white);
        }
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // QImage may pad its rows. The row length counts pixels, hence the division by 4 bytes; it
        // is reset after the upload so that later uploads do not inherit it.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, int(img.bytesPerLine() / 4));
        // Rows top first, as the file's texture coordinates expect.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width(), img.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     img.constBits());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        textures_[pic] = tex;
    }
}

void PaintView::releaseGL()
{
    // vao_ doubles as the mark that there is something to free. Both the destructor and the
    // context's end can lead here, and the second call returns at once.
    if (!vao_)
        return;
    for (auto& g : groupBuffers_)
        glDeleteBuffers(1, &g.ibo);
    groupBuffers_.clear();
    for (auto& [pic, tex] : textures_)
        glDeleteTextures(1, &tex);
    textures_.clear();
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteBuffers(1, &sphereVbo_);
    glDeleteBuffers(1, &sphereIbo_);
    glDeleteVertexArrays(1, &sphereVao_);
    vao_ = vbo_ = sphereVao_ = sphereVbo_ = sphereIbo_ = 0;
    litProgram_.reset();
    flatProgram_.reset();
    uploadedStamp_ = -1;
    vertexUploaded_ = false;
}

void PaintView::resizeGL(int, int) {}

void PaintView::uploadGeometry()
{
    const auto& u = cut_.uncut;
    // Vertices go up once per context, since cutting changes only which triangles belong to which
    // group.
    if (!vertexUploaded_) {
        std::vector<float> data;
        data.reserve(u.pos.size() * 11);
        for (std::size_t i = 0; i < u.pos.size(); ++i) {
            const vec3 &p = u.pos[i], &n = u.nrm[i], &c = u.col[i];
            // Eleven floats per vertex, 44 bytes: position at float 0, normal at 3, texture
            // coordinates at 6, colour at 8. The four arrays of the scene must be equally long.
            data.insert(data.end(), {p.x, p.y, p.z, n.x, n.y, n.z, u.uv[i].x, u.uv[i].y, c.x, c.y, c.z});
        }
        glBindVertexArray(vao_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
        const GLsizei stride = 11 * sizeof(float);
        const int sizes[4] = {3, 3, 2, 3}, offsets[4] = {0, 3, 6, 8};
        for (GLuint a = 0; a < 4; ++a) {
            glEnableVertexAttribArray(a);
            glVertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(std::uintptr_t(offsets[a] * sizeof(float))));
        }
        glBindVertexArray(0);
        vertexUploaded_ = true;
    }
    // Index buffers are replaced only when the scene's stamp has moved on, so a mere camera turn
    // uploads nothing.
    if (uploadedStamp_ == cut_.geoStamp)
        return;
    for (auto& g : groupBuffers_)
        glDeleteBuffers(1, &g.ibo);
    groupBuffers_.clear();
    glBindVertexArray(vao_);
    for (const auto& g : cut_.groups) {
        GroupBuffer b;
        b.picture = g.picture;
        b.kept = g.kept;
        b.count = GLsizei(g.indices.size());
        glGenBuffers(1, &b.ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indices.size() * 4), g.indices.data(), GL_STATIC_DRAW);
        groupBuffers_.push_back(b);
    }
    glBindVertexArray(0);
    uploadedStamp_ = cut_.geoStamp;
}

float PaintView::pixelsPerUnitAt(const vec3& p) const
{
    const vec3 eye = cameraPosition();
    const float dx = p.x - eye.x, dy = p.y - eye.y, dz = p.z - eye.z;
    const float tx = orbit_.target.x - eye.x, ty = orbit_.target.y - eye.y, tz = orbit_.target.z - eye.z;
    const float len = std::sqrt(tx * tx + ty * ty + tz * tz);
    // Depth is measured along the line of sight, not straight to the point, because perspective
    // scales by that. At depth 2.4 in a view 600 high, one unit covers 300 / (tan 15° * 2.4),
    // about 466 pixels.
    const float depth = len > 0 ? (dx * tx + dy * ty + dz * tz) / len : 0;
    // Zero tells the caller that the point is at or behind the camera.
    if (!(depth > 1e-4f))
        return 0;
    return float(height()) / 2 / (std::tan(kFov / 2 * kPi / 180) * depth);
}

void PaintView::paintGL()
{
    if (!litProgram_)
        return;
    uploadGeometry();
    glClearColor(0.12f, 0.12f, 0.12f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const QMatrix4x4 vp = projectionMatrix() * viewMatrix();

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Open models show their inside, and the lit shader turns the normal for those faces.
    glDisable(GL_CULL_FACE);
    litProgram_->bind();
    litProgram_->setUniformValue("uMvp", vp);
    litProgram_->setUniformValue("uPic", 0);
    litProgram_->setUniformValue("uToLight", QVector3D(0.25f, 0.55f, 0.8f).normalized());
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao_);
    // Kept triangles first and opaque; then the erased ones as a faint red ghost over them.
    for (const bool kept : {true, false}) {
        if (kept) {
            glDisable(GL_BLEND);
            glDepthMask(GL_TRUE);
            litProgram_->setUniformValue("uTint", QVector3D(1, 1, 1));
            litProgram_->setUniformValue("uAlpha", 1.0f);
        } else {
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            // Erased triangles are still tested against the kept ones but write no depth, so they
            // do not hide one another.
            glDepthMask(GL_FALSE);
            litProgram_->setUniformValue("uTint", QVector3D(1, 0.25f, 0.25f));
            litProgram_->setUniformValue("uAlpha", 0.35f);
        }
        for (const auto& g : groupBuffers_) {
            if (g.kept != kept)
                continue;
            glBindTexture(GL_TEXTURE_2D, textures_.count(g.picture) ? textures_[g.picture] : 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
            glDrawElements(GL_TRIANGLES, g.count, GL_UNSIGNED_INT, nullptr);
        }
    }

    flatProgram_->bind();
    glBindVertexArray(sphereVao_);
    // Without culling, the far side of the translucent ball would blend in as well and darken it.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    auto sphere = [&](const vec3& at, float radius, const QVector4D& colour) {
        QMatrix4x4 m;
        m.translate(q(at));
        m.scale(radius);
        flatProgram_->setUniformValue("uMvp", vp * m);
        flatProgram_->setUniformValue("uColour", colour);
        glDrawElements(GL_TRIANGLES, sphereCount_, GL_UNSIGNED_INT, nullptr);
    };
    if (cut_.brush.shown) {
        glEnable(GL_BLEND);
        glDepthMask(GL_FALSE);
        sphere(cut_.brush.at, cut_.brush.scale, premultiplied(cut_.brush.keep ? kGreen : kRed, 0.3f));
    }
    // The dots are drawn over the model.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    const QColor dotColours[3] = {kBlue, kGreen, kRed};
    for (std::size_t i = 0; i < cut_.dots.size() && i < 3; ++i)
        sphere(cut_.dots[i], 0.018f * cut_.span, premultiplied(dotColours[i], 1));
    // glClear() obeys the depth mask, so leaving it off would keep the next frame from clearing
    // its depth buffer.
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(0);
    flatProgram_->release();
    // The labels are a separate widget, so they must be asked to follow each new camera position.
    labels_->update();
}

DotLabels::DotLabels(PaintView& view)
    : QWidget(&view)
    , view_(view)
{
    // A see-through layer over the view: presses pass to the view below, and no background is
    // painted over the scene.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DotLabels::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    view_.drawLabels(p);
}

void PaintView::drawLabels(QPainter& p) const
{
    // Text and placement are fixed for exactly three dots.
    if (cut_.dots.size() != 3)
        return;
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::white);
    for (int i = 0; i < 3; ++i) {
        const vec3& dot = cut_.dots[std::size_t(i)];
        const auto at = project(dot);
        const float ppu = pixelsPerUnitAt(dot);
        if (!at || !(ppu > 0))
            continue;
        QFont font = p.font();
        font.setWeight(QFont::ExtraBold);
        // The size is 0.045 spans in pixels, so labels grow with zoom: a span of 1 at 466 pixels
        // per unit gives 21. The floor of 1 is there because Qt rejects a pixel size of 0.
        font.setPixelSize(std::max(1, int(std::lround(10 * 0.0045f * cut_.span * ppu))));
        p.setFont(font);
        const QString text = QString::fromUtf8(CutScene::dotLabels[std::size_t(i)]);
        const QFontMetricsF fm(font);
        const QSizeF size(fm.horizontalAdvance(text), fm.height());
        // Larger than the drawn ball's radius of 0.018 spans, so the text stays clear of the dot.
        const double gap = 0.026 * cut_.span * ppu;
        QPointF topLeft;
        if (i == 0)  // right end of its middle, left of the dot
            topLeft = QPointF(at->x() - gap - size.width(), at->y() - size.height() / 2);
        else if (i == 1)  // left end of its middle, right of the dot
            topLeft = QPointF(at->x() + gap, at->y() - size.height() / 2);
        else  // middle of its top, below the dot
            topLeft = QPointF(at->x() - size.width() / 2, at->y() + gap);
        p.drawText(QRectF(topLeft, size), Qt::AlignCenter, text);
    }
}

// Contains the OpenGL picture only; the labels and the knob are child widgets and are not in it.
QImage PaintView::frame()
{
    return grabFramebuffer();
}

}  // namespace app::cutedit
