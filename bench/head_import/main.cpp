// head_import_bench: importing a generated head of about 100,000 triangles as the engine's loader does
// (read, face search with the real face-mesh network, slimming to 80,000, ties, picture, prepared file),
// against the goal of 6 s with a progress report at least every 0.5 s; then reading its prepared file
// back, against 150 ms (median of 20). Run it on two cores (taskset -c A,B) for the goal's figures.
//
//   head_import_bench [--keep FOLDER]   FOLDER keeps bust.glb and its prepared bust.head (for
//                                       heads_bench --prepared FOLDER/bust.head)
//   head_import_bench --hat             a hat instead (no face: every try of the search runs)

#include "facetta/faces/Inference.h"
#include "facetta/heads/HeadModel.h"
#include "facetta/image/Parallel.h"
#include "tools/headgen/HeadShapes.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace facetta;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv)
{
    fs::path keep;
    bool hat = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else if (std::string(argv[i]) == "--hat")
            hat = true;
    }
    image::installParallelRunner();
    const auto face = headgen::FaceGeometry::load((modelFolder() / "face_geometry.json").string());
    if (!face.error.empty()) {
        std::fprintf(stderr, "%s\n", face.error.c_str());
        return 1;
    }
    QTemporaryDir temp;
    const fs::path folder = keep.empty() ? fs::path(temp.path().toStdString()) : keep;
    fs::create_directories(folder);
    auto look = headgen::sunlitSeaside();
    look.segments = 296, look.rings = 160;
    headgen::Shape shape = hat ? headgen::hat() : headgen::bust(face, look);
    if (hat) {  // as many triangles as the head, in a hat
        auto big = headgen::sphere(100000);
        shape.parts.push_back(big.parts.front());
    }
    const fs::path glb = folder / "bust.glb";
    if (!headgen::writer(shape).write(glb)) {
        std::fprintf(stderr, "Couldn't write %s\n", glb.string().c_str());
        return 1;
    }
    HeadModel::Load request;
    request.file = glb;
    request.prepared = HeadModel::preparedURL(glb, 80000, true);
    request.thumbnail = fs::path(glb).replace_extension(".png");
    request.modelFolder = modelFolder();
    request.keep = true;
    request.budget = 80000;
    fs::remove(request.prepared);
    std::vector<std::pair<double, std::string>> reports;
    const auto t0 = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    request.progress = [&](const std::string& text, double) { reports.emplace_back(seconds(), text); };
    auto model = HeadModel::load(request);
    const double total = seconds();
    if (!model) {
        std::fprintf(stderr, "The model could not be read.\n");
        return 1;
    }
    double gap = 0, last = 0;
    std::string after = "the start";
    std::string longest;
    for (const auto& [t, text] : reports) {
        if (t - last > gap) {
            gap = t - last;
            longest = after + " -> " + text;
        }
        last = t, after = text;
    }
    if (total - last > gap) {
        gap = total - last;
        longest = after + " -> the end";
    }
    std::printf("import: %zu triangles in the file, %zu drawn, %s (%s)\n", shape.triangles(), model->tris.size() / 3,
                model->isHead ? "a head" : "not a head", model->foundBy.c_str());
    std::printf("import: %.2f s (goal 6 s: %s), %zu progress reports, longest gap %.3f s (%s; goal 0.5 s: %s)\n",
                total, total <= 6 ? "met" : "missed", reports.size(), gap, longest.c_str(),
                gap <= 0.5 ? "met" : "missed");
    std::vector<double> loads;
    for (int i = 0; i < 20; ++i) {
        const auto a = Clock::now();
        auto back = HeadModel::loadPrepared(request.prepared);
        loads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        if (!back) {
            std::fprintf(stderr, "The prepared file could not be read back.\n");
            return 1;
        }
    }
    std::sort(loads.begin(), loads.end());
    std::printf("prepared file: %.1f MB, read back in %.1f ms median (goal 150 ms: %s)\n",
                double(fs::file_size(request.prepared)) / 1e6, loads[loads.size() / 2],
                loads[loads.size() / 2] <= 150 ? "met" : "missed");
    return 0;
}
