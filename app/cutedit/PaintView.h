#pragma once
// The cut editor's 3D view: draws the scene (kept triangles, erased ones as a red ghost, the brush
// sphere, the face dots and their labels) with OpenGL 3.3, turns the camera around the model, and turns
// mouse input into edits: keep and erase dabs, dragging a face dot, turning and zooming. A round knob in
// the corner turns the camera with any tool. Main thread.

#include "app/cutedit/CutEditorState.h"

#include <QElapsedTimer>
#include <QMatrix4x4>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QOpenGLShaderProgram;
class QPainter;

namespace app::cutedit {

// The round turn knob: drawn only; the view handles presses on it.
class TurnKnob : public QWidget {
public:
    explicit TurnKnob(QWidget* parent);
    bool lit = false;

protected:
    void paintEvent(QPaintEvent*) override;
};

class PaintView;

// The face dots' names beside them, over the drawn scene (always facing the viewer).
class DotLabels : public QWidget {
public:
    explicit DotLabels(PaintView& view);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PaintView& view_;
};

class PaintView : public QOpenGLWidget, protected QOpenGLExtraFunctions {
    Q_OBJECT
public:
    PaintView(facetta::heads::CutScene& cut, QWidget* parent = nullptr);
    ~PaintView() override;

    void setTool(CutTool tool);
    void setBrush(double brush);
    void setOnEdit(std::function<void()> onEdit) { onEdit_ = std::move(onEdit); }
    // Called when this computer cannot draw the scene (no OpenGL context, or not 3.3).
    void setOnDrawingFailed(std::function<void()> onFailed) { onDrawingFailed_ = std::move(onFailed); }

    // The camera turning around the model's framed centre.
    struct Orbit {
        float yaw = 0, pitch = 0, distance = 1;
        facetta::vec3 target;
    };
    const Orbit& orbit() const { return orbit_; }
    void setOrbit(const Orbit& orbit);
    QMatrix4x4 viewMatrix() const;
    QMatrix4x4 projectionMatrix() const;
    facetta::vec3 cameraPosition() const;
    // A model point in view coordinates (y down); none behind the camera.
    std::optional<QPointF> project(const facetta::vec3& p) const;
    // The model point under a view position (kept or erased triangles).
    std::optional<facetta::vec3> headPointAt(QPointF pos) const;
    // The nearest face dot within 24 points of a view position; the earlier of two as near.
    std::optional<int> dotNear(QPointF pos) const;
    // A first guess of the face dots on a model without them, from hit tests on the framed box.
    void placeDefaultDots();
    QRect knobRect() const;

    bool orbiting() const { return orbiting_; }
    bool painting() const { return painting_; }
    bool rebuildDue() const { return rebuildDue_; }
    std::optional<int> draggingDot() const { return draggingDot_; }
    const TurnKnob& knob() const { return *knob_; }
    // The layout pass: places the knob and, on a scene without dots, posts the first guess of them.
    void relayout();
    // Draws a frame now and reads it back (tests and screenshots).
    QImage frame();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void beginOrbit(QPointF pos, bool fromKnob);
    void continueOrbit(QPointF pos);
    void endOrbit();
    void paintDab(QPointF pos);
    void hover(QPointF pos, Qt::KeyboardModifiers mods);
    bool nearKnob(QPointF pos) const;
    void uploadGeometry();
    void releaseGL();
    friend class DotLabels;
    void drawLabels(QPainter& p) const;
    float pixelsPerUnitAt(const facetta::vec3& p) const;

    facetta::heads::CutScene& cut_;
    DotLabels* labels_;
    TurnKnob* knob_;
    CutTool tool_ = CutTool::erase;
    float brush_ = 0.06f;
    std::function<void()> onEdit_;
    std::function<void()> onDrawingFailed_;
    Orbit orbit_;
    bool orbiting_ = false;  // a turn from the right button or the knob
    bool ownTurn_ = false;   // a turn from the left button where it does not paint
    Orbit turnFrom_;
    QPointF turnStart_;
    bool painting_ = false;
    bool rebuildDue_ = false;
    std::optional<int> draggingDot_;
    QElapsedTimer hoverClock_;
    qint64 lastHoverMs_ = -1000;

    // GL objects, made in initializeGL.
    std::unique_ptr<QOpenGLShaderProgram> litProgram_, flatProgram_;
    GLuint vao_ = 0, vbo_ = 0, sphereVao_ = 0, sphereVbo_ = 0, sphereIbo_ = 0;
    GLsizei sphereCount_ = 0;
    struct GroupBuffer {
        GLuint ibo = 0;
        GLsizei count = 0;
        std::int32_t picture = -1;
        bool kept = true;
    };
    std::vector<GroupBuffer> groupBuffers_;
    std::map<std::int32_t, GLuint> textures_;
    std::int64_t uploadedStamp_ = -1;
    bool vertexUploaded_ = false;
};

}  // namespace app::cutedit
