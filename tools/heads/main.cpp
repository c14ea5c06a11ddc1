// facetta-heads: looks at a GLB head model the way the app reads it.
//   facetta-heads info FILE.glb             what the reader made of the file
//   facetta-heads still FILE.glb OUT.png [SIDE]   the model's still picture (default 320 px)

#include "facetta/heads/HeadModel.h"

#include <QImage>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Loads a GLB file through HeadModel, then either prints what the reader made of it or saves its
// still as a picture. The file is read before the command word is looked at, so an unreadable
// model ends with 1 even when the command is unknown. Both commands call applyFit before they ask
// the model for its mouth mode, its check or its still. The exit status is 0 for success, 1 for a
// model or output that failed and 2 for wrong arguments.
const char* kUsage = "usage: facetta-heads info FILE.glb\n"
                     "       facetta-heads still FILE.glb OUT.png [SIDE]\n";

const char* mouthName(facetta::ModelMouth m)
{
    return facetta::modelMouthTitle(m);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string what = argv[1];
    std::string last;
    // Each message overwrites the one before, so last ends up holding the final one, which info
    // prints as its first line.
    auto model = facetta::HeadModel::init(argv[2], [&](const std::string& text, double) { last = text; });
    if (!model) {
        std::cerr << argv[2] << ": Could not read it.\n";
        return 1;
    }
    if (what == "info") {
        std::printf("%s\n", last.c_str());
        std::printf("vertices %zu, triangles %lld, pictures %zu\n", model->pos.size(),
                    static_cast<long long>(model->fileTriangles), model->pictures.size());
        for (std::size_t i = 0; i < model->pictures.size(); ++i) {
            const auto& p = model->pictures[i];
            std::printf("  picture %zu: %lldx%lld, %zu levels, normal %d, metal-roughness %d\n", i,
                        static_cast<long long>(p.levels.front().w), static_cast<long long>(p.levels.front().h),
                        p.levels.size(), p.nrm, p.mr);
        }
        std::printf("units %s, winding %s, surfaces %s\n", model->imported ? "imported" : "face width",
                    model->tidy ? "consistent" : "mixed", model->hard ? "hard" : "soft");
        std::printf("shapes: %s\n", model->rigFound.empty() ? "none" : model->rigFound.c_str());
        model->applyFit({});
        std::printf("mouth: %s\n", mouthName(model->mouthMode()));
        const std::string problem = model->invariantProblem();
        std::printf("check: %s\n", problem.empty() ? "sound" : problem.c_str());
        // The status follows the check, so a script can test a model without reading the text.
        return problem.empty() ? 0 : 1;
    }
    if (what == "still" && argc >= 4) {
        const int side = argc >= 5 ? std::atoi(argv[4]) : 320;
        // atoi gives 0 for text that is not a number, so a SIDE such as "big" is refused here too.
        if (side <= 0 || side > 4096) {
            std::cerr << "The side must be 1 to 4096 pixels.\n";
            return 2;
        }
        model->applyFit({});
        const auto px = model->drawStill(side);
        if (px.empty()) {
            std::cerr << "The model has nothing to draw.\n";
            return 1;
        }
        // QImage uses the pixels in place without copying them, so px has to live until the save
        // is done. A row is side * 4 bytes, 1280 for the default 320.
        QImage img(px.data(), side, side, side * 4, QImage::Format_RGBA8888_Premultiplied);
        if (!img.save(QString::fromLocal8Bit(argv[3]))) {
            std::cerr << "Couldn't write " << argv[3] << ".\n";
            return 1;
        }
        return 0;
    }
    std::cerr << kUsage;
    return 2;
}
