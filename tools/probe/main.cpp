// facetta-probe PICTURE [--out overlay.png]
// Runs the face tracker and the face mesh on one picture: prints each face (box, roll, yaw, eyes,
// mouth, pet or not) and the mesh presence, and draws the 478 mesh points on an overlay picture.

#include "facetta/faces/FaceMesh.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/faces/Inference.h"
#include "facetta/image/PictureFile.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <string>

using namespace facetta;

namespace {

// Finds the faces in one picture, prints their measurements and marks them on a copy. The picture,
// the tracker and the mesh network are made ready in that order, and the first that fails ends the
// run with its reason and status 1. Each face is then printed and dotted, and those that aren't
// pets go on to the mesh with the same crop box that was printed. Finding no face, or no mesh for
// a face, still counts as success.
int usage()
{
    std::fprintf(stderr, "usage: facetta-probe PICTURE [--out overlay.png]\n");
    return 2;
}

// Frame points have y up; the overlay's rows run down.
cv::Point2f toPixel(QPointF p, int height)
{
    // In a picture 720 high, a point at y 700 lands on row 20.
    return {float(p.x()), float(height - p.y())};
}

}  // namespace

int main(int argc, char** argv)
{
    std::string input, out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A last --out with no name after it fails this test and falls through to the dash test,
        // which shows the usage.
        if (a == "--out" && i + 1 < argc)
            out = argv[++i];
        else if (a == "-h" || a == "--help")
            return usage();
        else if (!a.empty() && a[0] == '-')
            return usage();
        else if (input.empty())
            input = a;
        else
            return usage();
    }
    if (input.empty())
        return usage();

    std::string problem;
    const auto read = image::readPicture(input, &problem);
    if (!read) {
        std::fprintf(stderr, "facetta-probe: %s\n", problem.c_str());
        return 1;
    }
    cv::Mat picture;
    // Drops the alpha channel. Tracker, mesh and overlay all start from this one picture, so their
    // points share its size and need no scaling.
    cv::cvtColor(read->px, picture, cv::COLOR_BGRA2BGR);
    Inference::setThreads(0);
    FaceTracker tracker;
    if (!tracker.available()) {
        std::fprintf(stderr, "facetta-probe: %s\n", tracker.unavailableReason().c_str());
        return 1;
    }
    std::string error;
    auto mesher = FaceMesh::create(modelFolder(), &error);
    if (!mesher) {
        std::fprintf(stderr, "facetta-probe: %s\n", error.c_str());
        return 1;
    }

    const auto result = tracker.track(picture, true, true, QPointF(0, 0), true, {}, false);
    std::printf("%s: %dx%d, %zu face(s)\n", input.c_str(), picture.cols, picture.rows, result.faces.size());
    // Drawing goes on a copy because the mesh reads picture again for each later face, and the
    // dots must not get into what it sees.
    cv::Mat overlay = picture.clone();
    int n = 0;
    for (const Face& f : result.faces) {
        // Worked out for pets too, since the box is printed for every face.
        const MeshBox box = meshCropBox(f);
        std::printf("face %d: %s\n", ++n, f.isPet ? "pet" : "person");
        std::printf("  box      centre (%.1f, %.1f) side %.1f\n", box.center.x(), box.center.y(), box.side);
        std::printf("  roll     %.3f rad  yaw %.3f rad  turn %.3f\n", f.roll, f.yaw, f.turn);
        std::printf("  eyes     A (%.1f, %.1f)  B (%.1f, %.1f)  width %.1f  open %.2f / %.2f\n", f.eyeA.x(),
                    f.eyeA.y(), f.eyeB.x(), f.eyeB.y(), f.eyeW, f.openA, f.openB);
        std::printf("  mouth    (%.1f, %.1f)  width %.1f  height %.1f  open %.2f\n", f.mouth.x(), f.mouth.y(),
                    f.mouthW, f.mouthH, f.mouthOpen);
        std::printf("  face     width %.1f  centre (%.1f, %.1f)  chin (%.1f, %.1f)\n", f.faceW, f.center.x(),
                    f.center.y(), f.chin.x(), f.chin.y());
        const int h = picture.rows;
        // Five red dots from the tracker, drawn for pets as well; OpenCV colours are in blue,
        // green, red order.
        for (QPointF p : {f.eyeA, f.eyeB, f.mouth, f.noseTip, f.chin})
            cv::circle(overlay, toPixel(p, h), 4, cv::Scalar(0, 0, 255), cv::FILLED);
        // Pets end here: they have their measurements printed but get no mesh.
        if (f.isPet)
            continue;
        const auto mesh = mesher->predict(picture, box.center, box.side, box.angle);
        // A face without a mesh is noted and the loop goes on to the next one.
        if (!mesh) {
            std::printf("  mesh     none\n");
            continue;
        }
        std::printf("  mesh     presence %.3f  (%.1f ms)\n", mesh->presence, mesher->lastMs());
        // Points from 468 on are drawn larger and in cyan, so they stand out from the small green
        // ones before them.
        for (int i = 0; i < Mesh::count; ++i)
            cv::circle(overlay, toPixel(mesh->point(i), h), i >= 468 ? 2 : 1,
                       i >= 468 ? cv::Scalar(255, 255, 0) : cv::Scalar(0, 255, 0), cv::FILLED);
    }
    // Without --out the first test is false, so nothing is written and the overlay is dropped.
    if (!out.empty() && !cv::imwrite(out, overlay)) {
        std::fprintf(stderr, "facetta-probe: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
