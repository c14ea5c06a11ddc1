// quillora-make-packs SOURCES OUT [--version N]
// quillora-make-packs --models FOLDER OUT
//
// With --models: the tree a model server serves at its base address (".../models/"): every GLB and
// PNG of FOLDER (the busts and their pictures) copied to OUT, and OUT/manifest.json giving each
// file's size and SHA-256: {"files": {"NAME.glb": {"size": …, "sha256": "…"}, …}}.
//
// Makes the tree a content-pack server serves at its base address (".../packs/") from a folder of
// pack sources, one folder per pack, named by the pack's id:
//
//   SOURCES/face_fox/pack.json     {"kind": "face", "title": "Fox"}, and optionally
//                                  "group", "order" (a number; packs are listed by it, then by id),
//                                  "thumb" (a picture of the folder; default "thumb.png" or
//                                  "thumb.jpg" when there is one), "files" and "video" (the
//                                  folder's file names in their order; default every other file,
//                                  by name, as "files")
//   SOURCES/face_fox/face_fox.png  the pack's files, installed under these names
//
// OUT gets catalog.json (sizes and SHA-256 digests), thumbs/<id>.jpg (at most 256 pixels across)
// and <id>/<file>. Ids and file names are checked as the app checks them; the written catalogue is
// read back with the app's reader before the tool says it is done.

#include "pipeline/PackCatalog.h"
#include "platform/JsonReader.h"
#include "tools/common/Offscreen.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>

namespace fs = std::filesystem;

namespace {

struct Failure {
    std::string sentence;
};

std::vector<std::string> names(const nlohmann::json& source, const char* key, const std::string& id)
{
    std::vector<std::string> out;
    if (!source.contains(key))
        return out;
    if (!source[key].is_array())
        throw Failure{id + ": \"" + key + "\" must be a list of file names."};
    for (const auto& n : source[key]) {
        if (!n.is_string())
            throw Failure{id + ": \"" + key + "\" must be a list of file names."};
        out.push_back(n.get<std::string>());
    }
    return out;
}

pipeline::PackFile copied(const fs::path& from, const fs::path& out, const pipeline::Pack& pack,
                          const std::string& name)
{
    pipeline::PackFile file;
    file.path = pack.id + "/" + name;
    if (auto problem = pipeline::packPathProblem(file.path, pack.kind); !problem.empty())
        throw Failure{pack.id + ": " + name + " " + problem};
    std::error_code ec;
    if (!fs::is_regular_file(from, ec))
        throw Failure{pack.id + ": " + name + " is not a file in the pack's folder."};
    fs::create_directories(out / pack.id, ec);
    fs::copy_file(from, out / pack.id / name, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw Failure{pack.id + ": couldn't copy " + name + ": " + ec.message()};
    file.size = std::int64_t(fs::file_size(from));
    file.sha256 = pipeline::fileSha256(from);
    if (file.sha256.empty())
        throw Failure{pack.id + ": couldn't read " + name + "."};
    return file;
}

std::pair<double, pipeline::Pack> makePack(const fs::path& folder, const fs::path& out)
{
    pipeline::Pack pack;
    pack.id = folder.filename().string();
    if (auto problem = pipeline::packIdProblem(pack.id); !problem.empty())
        throw Failure{"The folder name " + pack.id + " " + problem};
    std::string why;
    auto source = platform::readJsonFile(folder / "pack.json", &why);
    if (!source || !source->is_object())
        throw Failure{pack.id + ": pack.json can't be read" + (why.empty() ? "" : ": " + why) + "."};
    if (!(*source)["kind"].is_string() || !(*source)["title"].is_string())
        throw Failure{pack.id + ": pack.json needs a \"kind\" and a \"title\"."};
    pack.kind = (*source)["kind"].get<std::string>();
    pack.title = (*source)["title"].get<std::string>();
    if (source->contains("group") && (*source)["group"].is_string())
        pack.group = (*source)["group"].get<std::string>();
    const double order = source->contains("order") && (*source)["order"].is_number()
                             ? (*source)["order"].get<double>()
                             : 0;

    // A picture of its own ("thumb.png", "thumb.jpg") is only the list picture; one of the pack's
    // files named as "thumb" stays one of its files.
    std::string thumb, ownThumb;
    for (const char* n : {"thumb.png", "thumb.jpg"})
        if (fs::is_regular_file(folder / n))
            thumb = ownThumb = n;
    if (source->contains("thumb") && (*source)["thumb"].is_string())
        thumb = (*source)["thumb"].get<std::string>();

    std::vector<std::string> files = names(*source, "files", pack.id);
    std::vector<std::string> video = names(*source, "video", pack.id);
    if (files.empty() && video.empty()) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string n = entry.path().filename().string();
            if (entry.is_regular_file() && n != "pack.json" && n != ownThumb && n.front() != '.')
                files.push_back(n);
        }
        std::sort(files.begin(), files.end());
    }
    for (const auto& n : files)
        pack.files.push_back(copied(folder / n, out, pack, n));
    for (const auto& n : video)
        pack.oldFiles.push_back(copied(folder / n, out, pack, n));
    // The catalogue's "files" is the earlier form when there is a video form.
    if (!pack.oldFiles.empty())
        std::swap(pack.files, pack.oldFiles);

    if (!thumb.empty()) {
        QImage picture(QString::fromStdString((folder / thumb).string()));
        if (picture.isNull())
            throw Failure{pack.id + ": the picture " + thumb + " can't be read."};
        if (picture.width() > 256 || picture.height() > 256)
            picture = picture.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // JPEG has no transparency: the picture sits on the tiles' dark grey.
        QImage flat(picture.size(), QImage::Format_RGB32);
        flat.fill(QColor(58, 58, 60));
        {
            QPainter p(&flat);
            p.drawImage(0, 0, picture);
        }
        fs::create_directories(out / "thumbs");
        const fs::path to = out / "thumbs" / (pack.id + ".jpg");
        if (!flat.save(QString::fromStdString(to.string()), "JPEG", 88))
            throw Failure{pack.id + ": couldn't write " + to.string() + "."};
        pack.thumb = "thumbs/" + pack.id + ".jpg";
    }
    return {order, pack};
}

}  // namespace

namespace {

int makeModels(const fs::path& folder, const fs::path& out)
{
    nlohmann::json files = nlohmann::json::object();
    std::error_code ec;
    fs::create_directories(out, ec);
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && (entry.path().extension() == ".glb" || entry.path().extension() == ".png"))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    for (const auto& from : found) {
        const std::string name = from.filename().string();
        fs::copy_file(from, out / name, fs::copy_options::overwrite_existing, ec);
        const std::string sha = pipeline::fileSha256(from);
        if (ec || sha.empty())
            throw Failure{"couldn't copy or read " + name + "."};
        files[name] = {{"size", std::int64_t(fs::file_size(from))}, {"sha256", sha}};
    }
    std::ofstream(out / "manifest.json", std::ios::binary) << nlohmann::json{{"files", files}}.dump(2) << "\n";
    std::cout << "Made " << files.size() << " model files in " << out.string() << ".\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    quillora::tools::drawOffscreenUnlessTold();
    QGuiApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::int64_t version = 1;
    if (auto v = std::find(args.begin(), args.end(), "--version"); v != args.end()) {
        if (v + 1 == args.end()) {
            std::cerr << "--version needs a number.\n";
            return 2;
        }
        version = std::stoll(*(v + 1));
        args.erase(v, v + 2);
    }
    if (args.size() == 3 && args[0] == "--models") {
        try {
            return makeModels(args[1], args[2]);
        } catch (const Failure& f) {
            std::cerr << f.sentence << "\n";
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
        }
        return 1;
    }
    if (args.size() != 2) {
        std::cerr << "usage: quillora-make-packs SOURCES OUT [--version N] | --models FOLDER OUT\n";
        return 2;
    }
    const fs::path sources = args[0], out = args[1];
    try {
        std::vector<std::pair<double, pipeline::Pack>> made;
        std::vector<fs::path> folders;
        for (const auto& entry : fs::directory_iterator(sources))
            if (entry.is_directory() && fs::exists(entry.path() / "pack.json"))
                folders.push_back(entry.path());
        std::error_code ec;
        fs::create_directories(out, ec);
        for (const auto& folder : folders)
            made.push_back(makePack(folder, out));
        std::stable_sort(made.begin(), made.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
        });
        pipeline::PackCatalog catalog;
        catalog.version = version;
        for (auto& [order, pack] : made)
            catalog.packs.push_back(std::move(pack));
        const std::string text = pipeline::packCatalogJson(catalog).dump(2) + "\n";
        std::string problem;
        if (!pipeline::readPackCatalog(text, &problem))
            throw Failure{"The catalogue made doesn't read back: " + problem};
        std::ofstream(out / "catalog.json", std::ios::binary) << text;
        std::cout << "Made " << catalog.packs.size() << " packs in " << out.string() << ".\n";
        return 0;
    } catch (const Failure& f) {
        std::cerr << f.sentence << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    return 1;
}
