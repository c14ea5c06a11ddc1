// headgen: writes the project's own head models from the canonical face mesh.
//   headgen [--face face_geometry.json] FOLDER
//       FOLDER/Sunlit_Seaside.glb and .png, FOLDER/Elderly_Man_Bust.glb and .png (the busts offered for
//       download, with their 160-pixel pictures) and FOLDER/fixtures/*.glb (the shapes the import tests
//       and the benchmark wear)
//   headgen --sheet FOLDER OUT.png
//       a contact sheet of every GLB in FOLDER and FOLDER/fixtures, as the importer reads them

#include "facetta/faces/Inference.h"
#include "facetta/heads/HeadModel.h"
#include "tools/headgen/HeadShapes.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Returns a null image when nothing was drawn. The QImage constructor merely borrows the pixel
// buffer, so copy() is needed before that buffer goes out of scope.
QImage still(const facetta::HeadModel& model, int side)
{
    const auto px = model.drawStill(side);
    if (px.empty())
        return {};
    return QImage(px.data(), side, side, side * 4, QImage::Format_RGBA8888_Premultiplied).copy();
}

// The picture is drawn from the file read back, not from the shape in memory, so it also proves
// that the importer can open what was just written. On a failed picture the GLB stays on disk.
bool writeModel(const headgen::Shape& shape, const fs::path& file, bool picture)
{
    if (!headgen::writer(shape).write(file)) {
        std::cerr << "Couldn't write " << file.string() << ".\n";
        return false;
    }
    if (!picture)
        return true;
    auto model = facetta::HeadModel::init(file);
    const QImage img = model ? still(*model, 160) : QImage();
    // replace_extension changes a temporary copy, so `file` still names the GLB for the message
    // below.
    if (img.isNull() || !img.save(QString::fromStdString(fs::path(file).replace_extension(".png").string()), "PNG")) {
        std::cerr << "Couldn't draw the picture of " << file.string() << ".\n";
        return false;
    }
    return true;
}

int sheet(const fs::path& folder, const fs::path& out)
{
    std::vector<fs::path> files;
    for (const auto& dir : {folder, folder / "fixtures"}) {
        // With an error code, a folder that is missing, such as one without fixtures, yields no
        // entries instead of throwing.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".glb")
                files.push_back(e.path());
    }
    // Directory order is unspecified; sorting keeps the sheet's layout the same between runs.
    std::sort(files.begin(), files.end());
    // Rounds up: 9 files need (9 + 3) / 4 = 3 rows. With no files the image still gets one empty
    // row.
    const int side = 320, cols = 4, rows = int((files.size() + cols - 1) / cols);
    QImage img(cols * side, std::max(1, rows) * (side + 24), QImage::Format_RGB32);
    img.fill(QColor(60, 60, 64));
    QPainter p(&img);
    p.setPen(Qt::white);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Cells are 320 wide and 344 high, the last 24 pixels being the label. File index 5 goes
        // to column 1, row 1, at (320, 344).
        const int x = int(i % cols) * side, y = int(i / cols) * (side + 24);
        auto model = facetta::HeadModel::init(files[i]);
        // An unreadable model leaves its cell blank and is named as such in the label, so one bad
        // file does not stop the sheet.
        if (model)
            p.drawImage(x, y, still(*model, side));
        const std::string label = files[i].stem().string() + " (" +
                                  (model ? std::to_string(model->fileTriangles) + " triangles" : "unreadable") + ")";
        p.drawText(QRect(x, y + side, side, 24), Qt::AlignCenter, QString::fromStdString(label));
    }
    // Painting must be finished before the image is saved.
    p.end();
    if (!img.save(QString::fromStdString(out.string()))) {
        std::cerr << "Couldn't write " << out.string() << ".\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to be set before the application object, which picks its platform plugin on
    // construction; it lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the contact sheet
    std::vector<std::string> args(argv + 1, argv + argc);
    // Handled before the face geometry is looked up, so a sheet can be made without it.
    if (args.size() == 3 && args[0] == "--sheet")
        return sheet(args[1], args[2]);
    fs::path faceFile = facetta::modelFolder() / "face_geometry.json";
    if (args.size() == 3 && args[0] == "--face") {
        // Copied out before the erase below, which removes both the option and its value and
        // leaves just FOLDER.
        faceFile = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 1) {
        std::cerr << "usage: headgen [--face face_geometry.json] FOLDER\n       headgen --sheet FOLDER OUT.png\n";
        return 2;
    }
    const fs::path folder = args[0];
    const auto face = headgen::FaceGeometry::load(faceFile.string());
    if (!face.error.empty()) {
        std::cerr << face.error << " Run scripts/setup to fetch the face models.\n";
        return 1;
    }
    std::error_code ec;
    // Creates FOLDER as well when it does not exist, being the parent of fixtures.
    fs::create_directories(folder / "fixtures", ec);
    auto bearded = headgen::sunlitSeaside();
    bearded.beard = true;
    bearded.hair = bearded.beardColour = QColor(70, 44, 28);
    // The chain stops at the first failure, so later files are not written and the exit code is 1.
    // The two busts come first and are the ones that get pictures.
    const bool ok = writeModel(headgen::bust(face, headgen::sunlitSeaside()), folder / "Sunlit_Seaside.glb", true) &&
                    writeModel(headgen::bust(face, headgen::elderlyMan()), folder / "Elderly_Man_Bust.glb", true) &&
                    writeModel(headgen::bust(face, bearded), folder / "fixtures" / "bearded.glb", false) &&
                    writeModel(headgen::hat(), folder / "fixtures" / "hat.glb", false) &&
                    writeModel(headgen::hardMask(face), folder / "fixtures" / "mask.glb", false) &&
                    writeModel(headgen::closedHelmet(), folder / "fixtures" / "helmet.glb", false) &&
                    writeModel(headgen::shouldersOnly(), folder / "fixtures" / "shoulders.glb", false);
    return ok ? 0 : 1;
}
