// facetta-render: runs a video clip offline through the whole face-filter engine and writes the
// filtered clip (and, on request, the mirrored-preview and tall 9:16 pictures as clips of their own).
//
//   facetta-render IN.mp4 OUT.mp4 [--effect NAME] [--blur] [--background PIC] [--preview] [--tall] [--model FILE.glb]
//                  [--drawing auto|card|processor] [--resources DIR] [--torso NAME] [--point X,Y] [--flex]
//
// The engine runs in its offline mode: tracking and masks inline, the clock counting 30 frames a
// second. --preview writes OUT with "-preview" before its extension (the preview as the app shows
// it mirrored); --tall writes "-tall" (the 9:16 strip following the face).

#include "tools/clip/ClipIO.h"

#include "facetta/engine/FilterEngine.h"
#include "facetta/image/PictureFile.h"
#include "facetta/standard/StandardEngine.h"
#include "facetta/torso/TorsoPack.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using facetta::Effect;

namespace {

// The option list is written by hand: a new option needs a branch in main's loop as well as a line
// here.
const char* kUsage =
    "usage: facetta-render IN.mp4 OUT.mp4 [--effect NAME] [--blur] [--background PIC] [--preview] [--tall]\n"
    "                      [--model FILE.glb] [--drawing WHERE] [--resources DIR] [--shape NAME]\n"
    "                      [--torso NAME] [--point X,Y] [--flex]\n"
    "  --effect NAME     none, turvel, googly, orange, banana, broccoli, lostKitten (default none)\n"
    "  --blur            blur the room behind the person\n"
    "  --background PIC  put the person in front of a picture\n"
    "  --preview         also write OUT-preview.mp4, the mirrored preview picture\n"
    "  --tall            also write OUT-tall.mp4, the 9:16 strip that follows the face\n"
    "  --model FILE.glb  wear a 3D head or hat from a GLB file\n"
    "  --drawing WHERE   draw the 3D head on the graphics card, the processor or auto (the default)\n"
    "  --shape NAME      the face on a body: features, googly, whole (default features)\n"
    "  --torso NAME      wear the torso pack NAME (torso_NAME.json in the resources)\n"
    "  --point X,Y       presenter mode: press at X,Y (fractions of the picture) from second 1 to 3,\n"
    "                    and again at the mirrored spot from second 6 to 8\n"
    "  --flex            play the torso's signature move at seconds 4 and 9\n";

// Puts the suffix between name and extension: "out/clip.mov" with "-tall" gives
// "out/clip-tall.mov". A path without an extension gets .mp4, so "clip" becomes "clip-tall.mp4".
std::string withSuffix(const std::string& path, const std::string& suffix)
{
    fs::path p(path);
    const std::string ext = p.extension().string();
    p.replace_extension();
    return p.string() + suffix + (ext.empty() ? ".mp4" : ext);
}

}  // namespace

// Reads the options, sets up reader, engine and writers, then takes the clip through frame by
// frame. Returns 2 for a mistake on the command line and 1 when something fails after that.
int main(int argc, char** argv)
{
    std::vector<std::string> plain;
    // Optional because fromText answers with nothing for an unknown name; the loop below returns
    // in that case, so a value is there when the settings are filled. The same holds for shape.
    std::optional<Effect> effect = Effect::none;
    bool blur = false, preview = false, tall = false;
    std::optional<std::string> backgroundPath;
    std::optional<fs::path> modelPath;
    // Stays empty without --drawing, which leaves the engine settings' own default in place.
    std::optional<facetta::ModelDrawing> drawing;
    std::optional<facetta::ShapeFace> shape = facetta::ShapeFace::features;
    fs::path resources = QUILLORA_ART_DIR;
    std::optional<std::string> torsoName;
    std::optional<QPointF> point;
    bool flex = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i past it, so that the loop doesn't read
        // it as a path. When the option is the last argument, the program ends here with 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value.\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--effect") {
            const std::string name = value();
            effect = facetta::fromText<Effect>(name);
            if (!effect) {
                std::cerr << "There is no effect called \"" << name << "\".\n" << kUsage;
                return 2;
            }
        } else if (a == "--blur") {
            blur = true;
        } else if (a == "--background") {
            backgroundPath = value();
        } else if (a == "--preview") {
            preview = true;
        } else if (a == "--tall") {
            tall = true;
        } else if (a == "--model") {
            modelPath = value();
        } else if (a == "--drawing") {
            const std::string name = value();
            drawing = facetta::fromText<facetta::ModelDrawing>(name);
            if (!drawing) {
                std::cerr << "Draw 3D heads on auto, card or processor, not \"" << name << "\".\n" << kUsage;
                return 2;
            }
        } else if (a == "--shape") {
            const std::string name = value();
            shape = facetta::fromText<facetta::ShapeFace>(name);
            if (!shape) {
                std::cerr << "There is no face shape called \"" << name << "\".\n" << kUsage;
                return 2;
            }
        } else if (a == "--torso") {
            torsoName = value();
        } else if (a == "--point") {
            const std::string text = value();
            double x = 0, y = 0;
            // Both numbers must be read and lie in 0 to 1, ends included: "0.8" reads one number
            // and "1.2,0.5" is out of range, so both are refused.
            if (std::sscanf(text.c_str(), "%lf,%lf", &x, &y) != 2 || x < 0 || x > 1 || y < 0 || y > 1) {
                std::cerr << "Point at two fractions of the picture, like 0.8,0.3, not \"" << text << "\".\n"
                          << kUsage;
                return 2;
            }
            point = QPointF(x, y);
        } else if (a == "--flex") {
            flex = true;
        } else if (a == "--resources") {
            resources = value();
        } else if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "Unknown option " << a << ".\n" << kUsage;
            return 2;
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() != 2) {
        std::cerr << kUsage;
        return 2;
    }

    try {
        cliptool::ClipReader reader(plain[0]);
        const int w = reader.width(), h = reader.height();
        auto engine = facetta::makeStandardEngine(resources);
        std::string modelProblem;
        // Registered before setSettings(), so that a problem reported during that call ends up in
        // the message below.
        engine->setModelLoading({nullptr, [&](const std::string& text, double) { modelProblem = text; }, {}});
        facetta::EngineSettings settings;
        settings.modelFile = modelPath;
        if (drawing)
            settings.modelDrawing = *drawing;
        settings.effect = *effect;
        settings.shapeFace = *shape;
        settings.blurBackground = blur;
        if (torsoName) {
            try {
                settings.torso = std::make_shared<facetta::TorsoPack>(*torsoName, resources);
            } catch (const std::exception& e) {
                std::cerr << "Couldn't wear the torso \"" << *torsoName << "\": " << e.what() << "\n";
                return 1;
            }
        }
        settings.presenter = point.has_value();
        settings.presenterArms = true;
        engine->setSettings(settings);
        // Once the settings are in, a missing head model means that the file couldn't be worn;
        // without --model there is nothing to check.
        if (modelPath && !engine->headModel()) {
            std::cerr << "Couldn't wear " << modelPath->string() << ": " << modelProblem << ".\n";
            return 1;
        }
        if (backgroundPath) {
            std::string problem;
            auto picture = facetta::image::readPicture(*backgroundPath, &problem);
            if (!picture) {
                std::cerr << problem << "\n";
                return 1;
            }
            engine->setBackground(std::move(*picture));
        }
        engine->setMirrorBackgroundForPreview(preview);
        if (tall) {
            engine->setVerticalFollows(true);
            engine->setFollowFace(true);
        }

        // Opening a writer creates the output file, so this waits until model, torso and
        // background have passed. The extra clips are built when asked for, and the loop tests
        // them as flags.
        cliptool::ClipWriter out(plain[1], w, h, reader.fps());
        std::optional<cliptool::ClipWriter> previewOut, tallOut;
        // Both sides are made even, since 4:2:0 video stores colour for blocks of two by two
        // pixels. A height of 1080 gives 1080 * 9 / 16 = 607, and clearing the lowest bit makes it
        // 606.
        const int tallH = h - h % 2, tallW = (tallH * 9 / 16) & ~1;
        if (preview)
            previewOut.emplace(withSuffix(plain[1], "-preview"), w, h, reader.fps());
        if (tall)
            tallOut.emplace(withSuffix(plain[1], "-tall"), tallW, tallH, reader.fps());

        auto output = platform::PixelBuffer::create(w, h);
        auto previewBuffer = platform::PixelBuffer::create(w, h);
        auto tallBuffer = platform::PixelBuffer::create(tallW, tallH);
        int frames = 0, faces = 0, dropped = 0;
        double ms = 0, trackMs = 0;
        // Started after the setup, so loading the engine isn't counted.
        const auto start = std::chrono::steady_clock::now();
        // The presses and the signature moves by frame, 30 a second as the offline clock counts.
        int index = 0;
        // Called with the number of each input frame, from 0. With --point 0.8,0.3 it presses at
        // 0.8,0.3 on frame 30, lets go on 90, presses at 0.2,0.3 on 180 and lets go on 240; --flex
        // acts on 120 and 270. In a 60 fps clip frame 30 is half a second in.
        auto act = [&](int at) {
            const int fps = 30;
            if (point && (at == 1 * fps || at == 6 * fps))
                engine->setPointAt(at == fps ? *point : QPointF(1 - point->x(), point->y()));
            if (point && (at == 3 * fps || at == 8 * fps))
                engine->releasePoint();
            if (flex && (at == 4 * fps || at == 9 * fps))
                engine->flex();
        };
        while (auto frame = reader.next()) {
            // Counts dropped frames too, and comes before render() so that a press is set before
            // its frame is drawn.
            act(index++);
            const auto timing = engine->render(frame, *output);
            // A dropped frame goes into none of the clips. The writers number their own frames, so
            // later ones close the gap and the clip gets shorter by one.
            if (!timing) {
                ++dropped;
                continue;
            }
            ++frames;
            faces += timing->faceFound ? 1 : 0;
            ms += timing->renderMs;
            trackMs += timing->trackMs;
            out.write(*output);
            if (previewOut) {
                if (engine->renderPreview(*previewBuffer)) {
                    // The preview is shown mirrored on screen: write it as the user sees it.
                    cv::Mat m(h, w, CV_8UC4, previewBuffer->data(), previewBuffer->bytesPerRow());
                    // The matrix borrows the buffer's memory, row padding included, so the flip
                    // around the vertical axis (code 1) happens in place.
                    cv::flip(m, m, 1);
                    previewOut->write(*previewBuffer);
                } else {
                    // With no preview from the engine, the main picture is mirrored into the
                    // preview buffer instead, which keeps the preview clip at the same number of
                    // frames as the main one.
                    cv::Mat src(h, w, CV_8UC4, output->data(), output->bytesPerRow());
                    cv::Mat dst(h, w, CV_8UC4, previewBuffer->data(), previewBuffer->bytesPerRow());
                    cv::flip(src, dst, 1);
                    previewOut->write(*previewBuffer);
                }
            }
            // A frame without a tall picture is left out of that clip.
            if (tallOut && engine->renderVertical(*tallBuffer, false))
                tallOut->write(*tallBuffer);
        }
        // The writers are finished before the time is taken, so the summary includes encoding the
        // frames that were still waiting.
        out.finish();
        if (previewOut)
            previewOut->finish();
        if (tallOut)
            tallOut->finish();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The first average covers decoding and encoding as well, and the time spent on dropped
        // frames: 300 frames in 12 s give 40.0 ms. With no frames the averages print as 0 instead
        // of dividing by zero.
        std::printf("%d frames, face found in %d, %d dropped; %.1f s (%.1f ms per frame: tracking %.1f ms, "
                    "render %.1f ms)\n",
                    frames, faces, dropped, seconds, frames ? 1000 * seconds / frames : 0.0,
                    frames ? trackMs / frames : 0.0, frames ? ms / frames : 0.0);
        if (auto problem = cliptool::inputProblem(reader, plain[0], plain[1], frames)) {
            std::cerr << *problem << "\n";
            return 1;
        }
        return 0;
    } catch (const facetta::EngineError& e) {
        // This handler stands before the general one because handlers are tried in order.
        std::cerr << "Couldn't load the effect images: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
