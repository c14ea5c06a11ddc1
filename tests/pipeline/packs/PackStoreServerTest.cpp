// The pack store against a real nginx over HTTPS on 127.0.0.1, serving trees the pack tool made.
#include "pipeline/PackStore.h"

#include "tests/support/NginxPacks.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <QGuiApplication>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

using pipeline::Pack;
using pipeline::PackStore;

void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Some bytes that are not all the same (so a digest of a part differs from the whole).
std::string bytes(std::size_t n, int seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + std::size_t(seed) * 7) % 251);
    return s;
}

void writePicture(const fs::path& file, QColor colour)
{
    fs::create_directories(file.parent_path());
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(colour);
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));
}

int runTool(const fs::path& sources, const fs::path& out)
{
    const QString tool = QUILLORA_BINARY_DIR "/tools/make-packs/quillora-make-packs";
    int rc = -1;
    const QString said = live_testing::run(
        tool, {QString::fromStdString(sources.string()), QString::fromStdString(out.string())}, &rc);
    EXPECT_EQ(rc, 0) << said.toStdString();
    return rc;
}

// Files anywhere under `dir` that are outside the folders a store may write.
std::vector<std::string> strayFiles(const fs::path& dir, const std::vector<fs::path>& allowed)
{
    std::vector<std::string> stray;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file() && !it->is_symlink())
            continue;
        bool inside = false;
        for (const auto& a : allowed)
            inside = inside || it->path().string().rfind(a.string() + "/", 0) == 0;
        if (!inside)
            stray.push_back(it->path().string());
    }
    return stray;
}

// One nginx for the suite; each test serves its own trees under site()/NAME/packs/.
class PackServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        quillora::test::guiApp();
        if (!pack_testing::nginxInstalled())
            return;
        upstream_ = std::make_unique<QTcpServer>();
        upstream_->listen(QHostAddress::LocalHost, 0);
        // A redirect to another host name, and hostile servers behind nginx (see `upstreamAnswer`).
        const QString extra = QString(R"(
    location = /redirect/packs/face_moved/face_moved.json { return 302 https://localhost:@PORT@/ok/packs/face_moved/face_moved.json; }
    location /stall/packs/ { proxy_pass http://127.0.0.1:%1; proxy_buffering off; }
)")
                                  .arg(upstream_->serverPort());
        server_ = pack_testing::startSuiteServer(extra);
        QObject::connect(upstream_.get(), &QTcpServer::newConnection, upstream_.get(), [] {
            while (QTcpSocket* s = upstream_->nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray request = s->readAll();
                    const QByteArray path = request.mid(4, request.indexOf(' ', 4) - 4);
                    upstreamAnswer(s, path);
                });
        });
    }

    // The bytes the hostile servers send part of.
    static std::string hostileFile() { return bytes(1000, 9); }

    // Headers for the 1000 bytes of hostileFile(), then by the file's name: "stall" 100 of them and
    // silence; "cut" 400 and the connection closed; "trickle" one every 20 ms.
    static void upstreamAnswer(QTcpSocket* s, const QByteArray& path)
    {
        const QByteArray body = QByteArray::fromStdString(hostileFile());
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: application/octet-stream\r\n\r\n");
        if (path.endsWith("/cut.bin")) {
            s->write(body.left(400));
            s->flush();
            s->disconnectFromHost();
        } else if (path.endsWith("/trickle.bin")) {
            auto* clock = new QTimer(s);
            auto sent = std::make_shared<int>(0);
            QObject::connect(clock, &QTimer::timeout, s, [s, body, sent] {
                if (*sent < body.size())
                    s->write(body.mid((*sent)++, 1));
            });
            clock->start(20);
        } else {
            s->write(body.left(100));
        }
    }
    static void TearDownTestSuite()
    {
        server_.reset();
        upstream_.reset();
    }

    void SetUp() override
    {
        if (!server_)
            GTEST_SKIP() << "nginx is not installed";
    }

    std::unique_ptr<PackStore> store(const QString& name, int timeoutMs = 20'000, int slowWindowMs = 60'000)
    {
        PackStore::Options o;
        o.slowWindowMs = slowWindowMs;
        o.slowBytes = 500;
        o.root = dir.path / "data" / "Packs";
        o.backgrounds = dir.path / "data" / "Backgrounds";
        o.base = [base = server_->base(name)] { return base; };
        o.extraCAs = server_->certificates();
        o.timeoutMs = timeoutMs;
        return std::make_unique<PackStore>(std::move(o));
    }

    fs::path site(const QString& name) const
    {
        return fs::path(server_->site().toStdString()) / name.toStdString() / "packs";
    }

    // Sources of a face pack (description, picture, list picture) and a background pack.
    void makeSources(const fs::path& sources)
    {
        // The face's own picture is its list picture too, and stays one of its files.
        writeFile(sources / "face_panda" / "pack.json",
                  R"({"kind":"face","title":"Panda","order":1,"thumb":"face_panda.png"})");
        writeFile(sources / "face_panda" / "face_panda.json", R"({"title":"Panda"})");
        writePicture(sources / "face_panda" / "face_panda.png", Qt::white);
        writeFile(sources / "bg_turvel_cave" / "pack.json",
                  R"({"kind":"background","title":"Turvel's cave","order":2})");
        writeFile(sources / "bg_turvel_cave" / "turvel_cave.mp4", bytes(120'000, 2));
        writePicture(sources / "bg_turvel_cave" / "thumb.png", Qt::darkGray);
    }

    // Serves the catalogue `text` (and nothing else) as site NAME.
    void serveCatalogue(const QString& name, const std::string& text)
    {
        writeFile(site(name) / "catalog.json", text);
        server_->openUp();
    }

    bool refreshed(PackStore& s)
    {
        bool done = false;
        auto c = QObject::connect(&s, &PackStore::refreshed, [&] { done = true; });
        const bool ok = quillora::test::pumpUntil([&] { return done; });
        QObject::disconnect(c);
        return ok && s.waitIdle();
    }

    std::optional<bool> installed(PackStore& s, const Pack& pack)
    {
        std::optional<bool> outcome;
        s.install(pack, [&](bool ok) { outcome = ok; });
        quillora::test::pumpUntil([&] { return outcome.has_value(); }, std::chrono::seconds(60));
        return outcome;
    }

    quillora::test::TempDir dir;
    static std::unique_ptr<pack_testing::NginxPacks> server_;
    static std::unique_ptr<QTcpServer> upstream_;
};

std::unique_ptr<pack_testing::NginxPacks> PackServer::server_;
std::unique_ptr<QTcpServer> PackServer::upstream_;

TEST_F(PackServer, CatalogueThumbsAndAnInstallWithProgress)
{
    makeSources(dir.path / "sources");
    ASSERT_EQ(runTool(dir.path / "sources", site("ok")), 0);
    server_->openUp();

    auto s = store("ok");
    ASSERT_TRUE(refreshed(*s));
    ASSERT_EQ(s->catalog().size(), 2u) << s->catalogProblem().toStdString();
    EXPECT_EQ(s->catalog()[0].id, "face_panda");
    EXPECT_EQ(s->packsOfKind("face").size(), 1u);
    EXPECT_EQ(s->thumbs().size(), 2u);
    EXPECT_TRUE(fs::exists(s->root() / "thumb_face_panda.jpg"));
    // Cached byte for byte as the server sent it.
    EXPECT_EQ(readFile(s->root() / "catalog.json"), readFile(site("ok") / "catalog.json"));

    const Pack panda = s->catalog()[0];
    EXPECT_FALSE(s->packInstalled(panda));
    std::vector<double> seen;
    QObject::connect(s.get(), &PackStore::progressChanged, [&] {
        if (auto p = s->progress().find("face_panda"); p != s->progress().end())
            seen.push_back(p->second);
    });
    EXPECT_EQ(installed(*s, panda), true);
    EXPECT_TRUE(s->progress().empty());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(readFile(s->root() / "faces" / "face_panda.png"),
              readFile(dir.path / "sources" / "face_panda" / "face_panda.png"));
    EXPECT_EQ(s->installedVersion(), 1);
    EXPECT_TRUE(s->packInstalled(panda));

    // A background pack goes into the background list's own folder.
    EXPECT_EQ(installed(*s, s->catalog()[1]), true);
    EXPECT_TRUE(fs::exists(dir.path / "data" / "Backgrounds" / "turvel_cave.mp4"));

    // The next start shows the cached catalogue and the pictures already on disk, without a fetch.
    PackStore::Options offline;
    offline.root = s->root();
    offline.backgrounds = dir.path / "data" / "Backgrounds";
    offline.refreshAtStart = false;
    PackStore next(offline);
    // Read on a worker, not in the constructor: a long catalogue must not hold the window.
    EXPECT_TRUE(next.catalog().empty());
    ASSERT_TRUE(next.waitIdle());
    EXPECT_EQ(next.catalog(), s->catalog());
    ASSERT_FALSE(s->thumbs().empty());
    EXPECT_EQ(next.thumbs().size(), s->thumbs().size());
    for (const auto& [id, picture] : s->thumbs())
        EXPECT_TRUE(next.thumbs().count(id)) << id;
}

TEST_F(PackServer, AnInterruptedInstallResumes)
{
    makeSources(dir.path / "sources");
    writeFile(dir.path / "sources" / "face_panda" / "face_panda_open.png", bytes(80'000, 3));
    ASSERT_EQ(runTool(dir.path / "sources", site("resume")), 0);
    // The last file is missing on the server the first time.
    const fs::path open = site("resume") / "face_panda" / "face_panda_open.png";
    fs::rename(open, dir.path / "aside.png");
    server_->openUp();

    auto s = store("resume");
    ASSERT_TRUE(refreshed(*s));
    const Pack panda = *s->find("face_panda");
    EXPECT_EQ(installed(*s, panda), false);
    EXPECT_EQ(s->failure().toStdString(), "Couldn't download Panda: the pack server answered with status 404.");
    EXPECT_TRUE(fs::exists(s->root() / "faces" / "face_panda.png"));
    EXPECT_FALSE(s->packInstalled(panda));

    // Half of it arrived in an earlier try: only the rest is asked for.
    fs::rename(dir.path / "aside.png", open);
    server_->openUp();
    const auto& last = panda.files.back();
    writeFile(s->root() / "Downloads" / (last.sha256 + ".part"), bytes(80'000, 3).substr(0, 30'000));
    const QString before = server_->accessLog();
    std::vector<double> seen;
    QObject::connect(s.get(), &PackStore::progressChanged, [&] {
        if (auto p = s->progress().find("face_panda"); p != s->progress().end())
            seen.push_back(p->second);
    });
    EXPECT_EQ(installed(*s, panda), true);
    const QString asked = server_->accessLog().mid(before.size());
    EXPECT_FALSE(asked.contains("face_panda.png ")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("face_panda_open.png HTTP/1.1\" 206")) << asked.toStdString();
    EXPECT_EQ(readFile(s->root() / "faces" / "face_panda_open.png"), bytes(80'000, 3));
    // The files already there count from the start.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], 0.0);
    EXPECT_GT(seen[1], 0.3);
    EXPECT_TRUE(s->packInstalled(panda));
}

// A hostile server: every case ends in a sentence that says what went wrong, nothing is written
// outside the pack folders, and what a cut, stalled or trickling answer brought stays for the next try.
TEST_F(PackServer, HostileServerAnswersEndInTheirSentences)
{
    makeSources(dir.path / "sources");
    ASSERT_EQ(runTool(dir.path / "sources", site("ok")), 0);
    const std::string good = readFile(site("ok") / "face_panda" / "face_panda.png");
    const std::string goodDigest = pipeline::fileSha256(site("ok") / "face_panda" / "face_panda.png");
    writeFile(site("ok") / "face_moved" / "face_moved.json", "{}");
    writeFile(dir.path / "hostile.bin", hostileFile());
    const std::string hostileDigest = pipeline::fileSha256(dir.path / "hostile.bin");

    const std::string digestText = "Couldn't install Bad face: a downloaded file doesn't match its checksum in the "
                                   "pack catalogue, so it was not used.";
    const std::string sizeText =
        "Couldn't install Bad face: the pack server sent a file of another size than its catalogue lists.";
    const std::string kept = " What arrived is kept, and the download goes on from there next time.";
    struct Case {
        const char* name;
        QString site;
        std::string path;
        std::int64_t size;
        std::string digest;
        std::string sentence;
        std::int64_t partKept = 0;  // bytes left in the part for the next try (-1: some)
        std::function<void()> serve;
        int silenceMs = 20'000, slowWindowMs = 60'000;  // short only where the server is meant to meet them
    };
    const std::vector<Case> cases{
        {"wrong digest", "ok", "face_panda/face_panda.png", std::int64_t(good.size()), std::string(64, 'b'),
         digestText},
        {"digest in capitals", "ok", "face_panda/face_panda.png", std::int64_t(good.size()),
         QString::fromStdString(goodDigest).toUpper().toStdString(), digestText},
        {"truncated", "cut", "face_panda/face_panda.png", std::int64_t(good.size()), goodDigest, sizeText, 0,
         [&] { writeFile(site("cut") / "face_panda" / "face_panda.png", good.substr(0, good.size() / 2)); }},
        // The whole file and its digest, but the catalogue says more: fetched again every time otherwise.
        {"shorter than listed", "ok", "face_panda/face_panda.png", std::int64_t(good.size() + 10), goodDigest,
         sizeText},
        {"longer than listed", "ok", "face_panda/face_panda.png", std::int64_t(good.size() - 10), goodDigest,
         sizeText},
        {"missing", "ok", "face_panda/nothing.png", 10, goodDigest,
         "Couldn't download Bad face: the pack server answered with status 404."},
        {"redirect to another host", "redirect", "face_moved/face_moved.json", 2,
         pipeline::fileSha256(site("ok") / "face_moved" / "face_moved.json"),
         "Couldn't download Bad face: the pack server answered with status 302."},
        {"stalls mid-file", "stall", "face_stall/stall.bin", 1000, hostileDigest,
         "Couldn't download Bad face: the pack server stopped sending." + kept, 100, {}, 500},
        {"cut mid-file", "stall", "face_stall/cut.bin", 1000, hostileDigest,
         "Couldn't download Bad face. Check your internet connection and try again.", 400},
        {"trickles", "stall", "face_stall/trickle.bin", 1000, hostileDigest,
         "Couldn't download Bad face: the pack server sent it too slowly." + kept, -1, {}, 20'000, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.serve)
            c.serve();
        server_->openUp();
        Pack pack{"face_bad", "face", "Bad face", std::nullopt, std::nullopt, {{c.path, c.size, c.digest}}, {}};
        auto s = store(c.site, c.silenceMs, c.slowWindowMs);
        EXPECT_EQ(installed(*s, pack), false);
        EXPECT_EQ(s->failure().toStdString(), c.sentence);
        EXPECT_FALSE(fs::exists(s->root() / "faces" / pipeline::installedName(pack.files[0])));
        EXPECT_TRUE(s->progress().empty());
        const fs::path part =
            s->root() / "Downloads" / (QString::fromStdString(c.digest).toLower().toStdString() + ".part");
        std::error_code ec;
        const auto held = std::int64_t(fs::file_size(part, ec));
        if (c.partKept > 0) {
            EXPECT_EQ(held, c.partKept);
            EXPECT_EQ(readFile(part), hostileFile().substr(0, std::size_t(c.partKept)));
        } else if (c.partKept < 0) {
            EXPECT_GT(held, 0);
            EXPECT_LT(held, 1000);
        } else {
            EXPECT_FALSE(fs::exists(part)) << held;
        }
        fs::remove(part, ec);
        EXPECT_EQ(strayFiles(dir.path / "data", {dir.path / "data" / "Packs", dir.path / "data" / "Backgrounds"}),
                  std::vector<std::string>{});
    }
}

// What a stalled download brought stays, and the next try asks only for the rest.
TEST_F(PackServer, AStalledDownloadGoesOnFromWhereItStopped)
{
    writeFile(site("whole") / "face_stall" / "stall.bin", hostileFile());
    server_->openUp();
    const std::string digest = pipeline::fileSha256(site("whole") / "face_stall" / "stall.bin");
    const Pack pack{"face_stall", "face", "Stall", std::nullopt, std::nullopt,
                    {{"face_stall/stall.bin", 1000, digest}}, {}};
    {
        auto s = store("stall", 500);
        EXPECT_EQ(installed(*s, pack), false);
    }
    EXPECT_EQ(fs::file_size(dir.path / "data" / "Packs" / "Downloads" / (digest + ".part")), 100u);
    const QString before = server_->accessLog();
    auto s = store("whole");
    EXPECT_EQ(installed(*s, pack), true) << s->failure().toStdString();
    EXPECT_EQ(readFile(s->root() / "faces" / "stall.bin"), hostileFile());
    EXPECT_TRUE(server_->accessLog().mid(before.size()).contains("stall.bin HTTP/1.1\" 206 900 "))
        << server_->accessLog().mid(before.size()).toStdString();
    EXPECT_FALSE(fs::exists(s->root() / "Downloads" / (digest + ".part")));
}

// Two packs that name the same file (one digest) share one download, and both get the file.
TEST_F(PackServer, OneDownloadServesEveryPackThatNamesTheFile)
{
    writeFile(site("shared") / "a" / "shared.png", bytes(200'000, 11));
    writeFile(site("shared") / "b" / "shared.png", bytes(200'000, 11));
    server_->openUp();
    const std::string digest = pipeline::fileSha256(site("shared") / "a" / "shared.png");
    const Pack face{"face_a", "face", "A", std::nullopt, std::nullopt, {{"a/shared.png", 200'000, digest}}, {}};
    const Pack prop{"prop_b", "prop", "B", std::nullopt, std::nullopt, {{"b/shared.png", 200'000, digest}}, {}};
    auto s = store("shared");
    const QString before = server_->accessLog();
    std::optional<bool> first, second;
    s->install(face, [&](bool ok) { first = ok; });
    s->install(prop, [&](bool ok) { second = ok; });
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return first && second; }, std::chrono::seconds(60)));
    EXPECT_TRUE(*first) << s->failure().toStdString();
    EXPECT_TRUE(*second) << s->failure().toStdString();
    EXPECT_EQ(readFile(s->facesFolder() / "shared.png"), bytes(200'000, 11));
    EXPECT_EQ(readFile(s->propsFolder() / "shared.png"), bytes(200'000, 11));
    const QString asked = server_->accessLog().mid(before.size());
    EXPECT_EQ(asked.count("shared.png HTTP/1.1"), 1) << asked.toStdString();
    EXPECT_FALSE(fs::exists(s->root() / "Downloads" / (digest + ".part")));
}

TEST_F(PackServer, HostileCataloguesAreRefusedWithASentence)
{
    const std::string digest(64, 'a');
    auto one = [&](const std::string& id, const std::string& kind, const std::string& path) {
        return R"({"version":1,"packs":[{"id":")" + id + R"(","kind":")" + kind +
               R"(","title":"T","files":[{"path":")" + path + R"(","size":1,"sha256":")" + digest + R"("}]}]})";
    };
    struct Case {
        const char* name;
        std::string text;
        std::size_t hugeBytes = 0;  // a sparse file of this size instead
    };
    const std::vector<Case> cases{
        {"dot-dot path", one("p", "prop", "../../../outside.txt")},
        {"absolute path", one("p", "prop", "/etc/passwd")},
        {"dot last", one("p", "face", "faces/.")},
        {"slash in id", one("../p", "prop", "a.png")},
        {"window file in a background pack", one("bg", "background", "x.window")},
        {"link file in a background pack", one("bg", "background", "x.link")},
        {"negative size",
         R"({"version":1,"packs":[{"id":"p","kind":"prop","title":"T","files":[{"path":"a","size":-5,"sha256":")" +
             digest + R"("}]}]})"},
        {"nested 100 000 deep", std::string(100'000, '[') + std::string(100'000, ']')},
        {"100 MB", {}, std::size_t(100) << 20},
        {"more packs than a catalogue may hold", [&] {
             nlohmann::json packs = nlohmann::json::array();
             for (std::size_t i = 0; i <= pipeline::packLimits::packCount; ++i)
                 packs.push_back({{"id", "p" + std::to_string(i)}, {"kind", "prop"}, {"title", "T"}});
             return nlohmann::json{{"version", 1}, {"packs", packs}}.dump();
         }()},
    };
    // A good catalogue first: refused ones leave it in place, and its cache.
    makeSources(dir.path / "sources");
    ASSERT_EQ(runTool(dir.path / "sources", site("good")), 0);
    server_->openUp();
    auto s = store("good");
    ASSERT_TRUE(refreshed(*s));
    ASSERT_EQ(s->catalog().size(), 2u);
    const auto kept = s->catalog();
    const std::string cached = readFile(s->root() / "catalog.json");

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString name = QString("hostile%1").arg(i);
        if (c.hugeBytes) {
            fs::create_directories(site(name));
            std::ofstream(site(name) / "catalog.json");
            fs::resize_file(site(name) / "catalog.json", c.hugeBytes);
            server_->openUp();
        } else {
            serveCatalogue(name, c.text);
        }
        auto hostile = store(name);
        QString said;
        QObject::connect(hostile.get(), &PackStore::catalogRefused, [&](const QString& s) { said = s; });
        ASSERT_TRUE(refreshed(*hostile));
        EXPECT_EQ(hostile->catalog(), kept);  // the cached catalogue stays
        EXPECT_EQ(readFile(hostile->root() / "catalog.json"), cached);
        ASSERT_FALSE(said.isEmpty());
        EXPECT_TRUE(said.endsWith('.')) << said.toStdString();
        EXPECT_EQ(said, hostile->catalogProblem());
        EXPECT_EQ(strayFiles(dir.path / "data", {dir.path / "data" / "Packs", dir.path / "data" / "Backgrounds"}),
                  std::vector<std::string>{});
    }
}

TEST_F(PackServer, PicturesOfPacksNoLongerListedAreDeleted)
{
    makeSources(dir.path / "sources");
    ASSERT_EQ(runTool(dir.path / "sources", site("prune")), 0);
    server_->openUp();
    auto s = store("prune");
    ASSERT_TRUE(refreshed(*s));
    ASSERT_TRUE(fs::exists(s->root() / "thumb_bg_turvel_cave.jpg"));

    // The next catalogue drops the cave; an empty one deletes nothing.
    serveCatalogue("prune", R"({"version":2,"packs":[]})");
    s->refresh();
    ASSERT_TRUE(refreshed(*s));
    EXPECT_TRUE(fs::exists(s->root() / "thumb_bg_turvel_cave.jpg"));
    fs::remove_all(dir.path / "sources" / "bg_turvel_cave");
    fs::remove_all(site("prune"));
    ASSERT_EQ(runTool(dir.path / "sources", site("prune")), 0);
    server_->openUp();
    s->refresh();
    ASSERT_TRUE(refreshed(*s));
    EXPECT_FALSE(fs::exists(s->root() / "thumb_bg_turvel_cave.jpg"));
    EXPECT_EQ(s->thumbs().count("bg_turvel_cave"), 0u);
    EXPECT_EQ(s->thumbs().count("face_panda"), 1u);
}

}  // namespace

namespace {

// After a fetch: a prop pack installed in its earlier form gets its video form and loses its old
// pictures; a "face_states" pack with a file of another size is brought up to date.
TEST_F(PackServer, UpdatePassesAfterAFetch)
{
    const fs::path sources = dir.path / "sources";
    writeFile(
        sources / "prop_kite" / "pack.json",
        R"({"kind":"prop","title":"Kite","files":["prop_kite.png","prop_kite.json"],"video":["prop_kite.mp4","prop_kite.json"]})");
    writeFile(sources / "prop_kite" / "prop_kite.png", bytes(3000, 4));
    writeFile(sources / "prop_kite" / "prop_kite.json", R"({"title":"Kite"})");
    writeFile(sources / "prop_kite" / "prop_kite.mp4", bytes(9000, 5));
    writeFile(sources / "face_owlstates" / "pack.json", R"({"kind":"face_states","title":"Owl states"})");
    writeFile(sources / "face_owlstates" / "face_owl_wide.png", bytes(4000, 6));
    writeFile(sources / "face_owlstates" / "face_owl_shut.png", bytes(5000, 7));
    ASSERT_EQ(runTool(sources, site("update")), 0);
    server_->openUp();

    // The earlier form of the kite, and one owl picture of an older size.
    const fs::path props = dir.path / "data" / "Packs" / "props", faces = dir.path / "data" / "Packs" / "faces";
    writeFile(props / "prop_kite.png", bytes(3000, 4));
    writeFile(props / "prop_kite.json", R"({"title":"Kite"})");
    writeFile(faces / "face_owl_wide.png", bytes(10, 6));

    auto s = store("update");
    ASSERT_TRUE(refreshed(*s));
    ASSERT_TRUE(s->waitIdle());
    const Pack* kite = s->find("prop_kite");
    ASSERT_NE(kite, nullptr);
    EXPECT_EQ(kite->files[0].path, "prop_kite/prop_kite.mp4");
    EXPECT_EQ(readFile(props / "prop_kite.mp4"), bytes(9000, 5));
    EXPECT_FALSE(fs::exists(props / "prop_kite.png"));
    EXPECT_TRUE(fs::exists(props / "prop_kite.json"));
    EXPECT_FALSE(s->upgrading());
    EXPECT_EQ(readFile(faces / "face_owl_wide.png"), bytes(4000, 6));
    EXPECT_EQ(readFile(faces / "face_owl_shut.png"), bytes(5000, 7));
    EXPECT_GE(s->installedVersion(), 2);
}

// What stands at a destination is replaced only when it is a plain file: a folder named like a
// "face_states" file (which never counts as installed), even an empty one, fails the install and
// stays.
TEST_F(PackServer, OnlyPlainFilesAreReplaced)
{
    const fs::path sources = dir.path / "sources";
    writeFile(sources / "face_owlstates" / "pack.json", R"({"kind":"face_states","title":"Owl states"})");
    writeFile(sources / "face_owlstates" / "face_owl_wide.png", bytes(4000, 6));
    ASSERT_EQ(runTool(sources, site("plain")), 0);
    server_->openUp();
    auto s = store("plain");
    ASSERT_TRUE(refreshed(*s));
    const fs::path folder = s->facesFolder() / "face_owl_wide.png";
    fs::create_directories(folder);
    EXPECT_EQ(installed(*s, *s->find("face_owlstates")), false);
    EXPECT_TRUE(fs::is_directory(folder));
}

// A store in `folder` that asks no server at start.
PackStore::Options offlineOptions(const fs::path& folder)
{
    PackStore::Options o;
    o.root = folder / "Packs";
    o.backgrounds = folder / "Backgrounds";
    o.refreshAtStart = false;
    return o;
}

// A pack whose files are all in place completes at once, without a download.
TEST(PackStoreLocal, AllFilesInPlaceCompletesAtOnce)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    PackStore::Options o = offlineOptions(dir.path);  // and no server at all
    PackStore s(o);
    Pack empty{"face_x", "face", "X", std::nullopt, std::nullopt, {{"face_x.json", 0, std::string(64, 'a')}}, {}};
    writeFile(s.facesFolder() / "face_x.json", "");
    std::vector<std::size_t> sizes;
    QObject::connect(&s, &PackStore::progressChanged, [&] { sizes.push_back(s.progress().size()); });
    std::optional<bool> outcome;
    s.install(empty, [&](bool ok) { outcome = ok; });
    s.install(empty, [&](bool) { ADD_FAILURE() << "a second install of a running pack is ignored"; });
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(s.installedVersion(), 1);
    EXPECT_TRUE(s.packInstalled(empty));
}

// Coming back to the app fetches again only when the last fetch started more than 120 s ago.
TEST(PackStoreLocal, ActivationFetchesAfterTwoMinutes)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    double clock = 1000;
    PackStore::Options o = offlineOptions(dir.path);
    o.clock = [&] { return clock; };
    PackStore s(o);
    int fetches = 0;
    QObject::connect(&s, &PackStore::refreshed, [&] { ++fetches; });
    clock += 100;
    s.becameActive();
    EXPECT_EQ(fetches, 0);
    clock += 21;
    s.becameActive();
    EXPECT_EQ(fetches, 1);
    clock += 60;  // the fetch just now counts
    s.becameActive();
    EXPECT_EQ(fetches, 1);
}

}  // namespace

namespace {

// The installed test is remembered between rebuilds, but a file removed from the kind's folder (by
// the app or anyone) makes the pack offered again at once.
TEST(PackStoreLocal, ARemovedFileOffersThePackAgain)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    PackStore::Options o = offlineOptions(dir.path);
    const nlohmann::json catalog{
        {"version", 1},
        {"packs",
         {{{"id", "bg_cave"},
           {"kind", "background"},
           {"title", "Cave"},
           {"files", {{{"path", "cave.mp4"}, {"size", 1}, {"sha256", std::string(64, 'a')}}}}}}}};
    writeFile(o.root / "catalog.json", catalog.dump());
    writeFile(o.backgrounds / "cave.mp4", "x");
    PackStore s(o);
    ASSERT_TRUE(s.waitIdle());
    ASSERT_EQ(s.catalog().size(), 1u);
    const Pack cave = s.catalog()[0];
    EXPECT_TRUE(s.packInstalled(cave));
    EXPECT_TRUE(s.packInstalled(cave));  // remembered
    fs::remove(o.backgrounds / "cave.mp4");
    EXPECT_FALSE(s.packInstalled(cave));
    writeFile(o.backgrounds / "cave.mp4", "x");
    EXPECT_TRUE(s.packInstalled(cave));
}

// A cached catalogue with more packs than a catalogue may hold is not taken at start.
TEST(PackStoreLocal, ACachedCatalogueOverTheCapIsNotTaken)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    PackStore::Options o = offlineOptions(dir.path);
    nlohmann::json packs = nlohmann::json::array();
    for (std::size_t i = 0; i <= pipeline::packLimits::packCount; ++i)
        packs.push_back({{"id", "face_" + std::to_string(i)}, {"kind", "face"}, {"title", "F"}});
    writeFile(o.root / "catalog.json", nlohmann::json{{"version", 1}, {"packs", packs}}.dump());
    PackStore s(o);
    ASSERT_TRUE(s.waitIdle());
    EXPECT_TRUE(s.catalog().empty());
}

}  // namespace
