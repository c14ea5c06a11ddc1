// Contact sheet of the looks on one photo, for a person to judge them by eye.
#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/faces/Inference.h"
#include "facetta/looks/LookRenderer.h"
#include "facetta/wearables/Pictures.h"
#include "tools/common/Offscreen.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace facetta;

namespace {

// Paints every look on the same photo and lays the results out as a grid for comparison. The face
// is detected once; each painted cell then gets a fresh copy of the photo and its own
// LookRenderer. Runner lets the renderer use the FaceMesh through the MeshRunner interface, and it
// only borrows the mesh, which must outlive it. Rows are a look in its feminine or masculine form;
// columns are the plain photo, three strengths and one run without the mesh.
class Runner : public MeshRunner {
public:
    explicit Runner(FaceMesh* mesh)
        : mesh_(mesh)
    {
    }
    std::optional<Mesh> predict(const image::Img& picture, const MeshBox& box) override
    {
        return mesh_->predict(picture.px, box.center, box.side, box.angle);
    }
    double lastMs() const override { return mesh_->lastMs(); }

private:
    FaceMesh* mesh_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: facetta-looks PICTURE OUT.png\n");
        return 2;
    }
    // Comes before QGuiApplication, which chooses its platform when it is constructed.
    quillora::tools::drawOffscreenUnlessTold();
    QGuiApplication app(argc, argv);
    cv::Mat bgr = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (bgr.empty()) {
        std::fprintf(stderr, "Can't read the picture %s.\n", argv[1]);
        return 1;
    }
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    Inference::setThreads(0);
    FaceTracker tracker;
    const std::optional<Face> face = tracker.detectOne(bgra);
    std::string error;
    auto mesh = FaceMesh::create(modelFolder(), &error);
    // A missing face is reported first; error has something to say only when the mesh could not be
    // made.
    if (!face || !mesh) {
        std::fprintf(stderr, "%s\n", !face ? "No face was found in the picture." : error.c_str());
        return 1;
    }
    Runner runner(mesh.get());
    auto networks = [](bool old) {
        return old ? GlamNet::make(loadLookNetwork(modelFolder(), "old.onnx"), 1.0, 0.3)
                   : GlamNet::make(loadLookNetwork(modelFolder(), "glam.onnx"), std::nullopt, 1.0);
    };

    // The cell: the face's box, square, 1.5 face widths high.
    const double d = face->eyeDistance();
    // Face points have y upwards, so subtracting moves the centre down from the eyes. With the
    // eyes' middle at (400, 600) and d at 100 the centre is (400, 530).
    const QPointF c = face->eyeMid() + QPointF(0, -0.7 * d);
    // This comes to the larger of 1.6 eye distances and one face width. With d at 100 and a face
    // 150 wide, half is 160 and the square 320.
    const int half = int(1.6 * std::max(d, face->faceW / 1.6));
    // The rectangle needs its top row counted downwards: in a picture 1000 high, centre 530 and
    // half 160 give row 310.
    const cv::Rect cellRect(int(c.x()) - half, bgra.rows - int(c.y()) - half, 2 * half, 2 * half);
    // Keeps the cut inside the photo. Near an edge it may no longer be square, and drawing it then
    // stretches it to fill the cell.
    const cv::Rect cut = cellRect & cv::Rect(0, 0, bgra.cols, bgra.rows);
    const int cell = 240, labelH = 22;
    const Look looks[] = {Look::natural, Look::glam, Look::bold, Look::glamour, Look::old};
    const double strengths[] = {0.5, 1.0, 1.5};
    // Ten rows are the five looks, each in two forms, so rows has to follow a change to looks.
    const int cols = 5, rows = 10;
    QImage sheet(cols * cell + 160, rows * (cell + labelH) + labelH, QImage::Format_RGB32);
    sheet.fill(QColor(30, 32, 38));
    QPainter p(&sheet);
    p.setPen(Qt::white);
    const char* heads[] = {"photo", "0.5", "1", "1.5", "no mesh, 1"};
    for (int i = 0; i < cols; ++i)
        p.drawText(QRect(160 + i * cell, 0, cell, labelH), Qt::AlignCenter, heads[i]);
    int row = 0;
    for (Look look : looks)
        for (bool masculine : {false, true}) {
            const int y = labelH + row * (cell + labelH);
            p.drawText(QRect(4, y, 156, cell), Qt::AlignVCenter | Qt::AlignLeft,
                       QString("%1\n%2").arg(QString::fromUtf8(lookTitle(look).data(), int(lookTitle(look).size())),
                                             masculine ? "masculine" : "feminine"));
            for (int col = 0; col < cols; ++col) {
                // The copy keeps bgra unpainted, so looks don't pile up from cell to cell and
                // column 0 shows the plain photo.
                cv::Mat frame = bgra.clone();
                image::Img picture = image::Img::wrap(frame);
                if (col > 0) {
                    const bool noMesh = col == 4;
                    // A null runner is how the renderer is told to work without a mesh.
                    LookRenderer renderer([&]() -> MeshRunner* { return noMesh ? nullptr : &runner; }, networks);
                    // Columns 1 to 3 take strengths 0 to 2. Column 4 has no entry there, so it
                    // must take the fixed 1.0.
                    LookRenderer::Inputs in{look, noMesh ? 1.0 : strengths[col - 1], masculine, 1.0};
                    renderer.apply(picture, *face, in);
                }
                const QImage shot = pictureFromImg(picture).copy(cut.x, cut.y, cut.width, cut.height);
                p.drawImage(QRect(160 + col * cell, y, cell, cell), shot);
            }
            ++row;
        }
    // Painting has to be finished before the sheet is saved.
    p.end();
    if (!sheet.save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "Can't write %s.\n", argv[2]);
        return 1;
    }
    return 0;
}
