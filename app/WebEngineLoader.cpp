#include "app/WebEngineLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>

#include <memory>

// Qt's context that every later OpenGL context shares with; the web engine draws through it.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace app {

namespace {

using Make = void (*)(pipeline::Backgrounds::WebPlayer*);

void dropShareContext()
{
    QOpenGLContext* context = qt_gl_global_share_context();
    qt_gl_set_global_share_context(nullptr);
    delete context;
}

// Next to the program in a build tree; in its own folder of the library folder once installed.
QStringList places()
{
    const QString here = QCoreApplication::applicationDirPath();
    return {here + QStringLiteral("/libquillora-web.so"),
            QDir::cleanPath(here + QStringLiteral("/" QUILLORA_WEB_FROM_PROGRAM "/libquillora-web.so"))};
}

// The engine's player; none, with the status line's sentence in `problem`, when it can't be loaded.
pipeline::Backgrounds::WebPlayer loadEngine(QString* problem)
{
    QString why = QStringLiteral("it isn't installed");
    for (const QString& file : places()) {
        if (!QFileInfo::exists(file))
            continue;
        // Made once, before the engine's library runs: the engine wants this context there from its start.
        if (!qt_gl_global_share_context()) {
            auto* context = new QOpenGLContext;
            context->create();  // without OpenGL the engine draws in software
            qt_gl_set_global_share_context(context);
            qAddPostRoutine(dropShareContext);
        }
        QLibrary library(file);
        if (!library.load()) {
            why = library.errorString();
            continue;
        }
        if (auto make = reinterpret_cast<Make>(library.resolve("quilloraWebPlayer"))) {
            pipeline::Backgrounds::WebPlayer player;
            make(&player);
            return player;  // the library stays loaded for the rest of the session
        }
        why = library.errorString();
        library.unload();
    }
    *problem = QStringLiteral("Web video backgrounds can't play: Quillora's web engine library couldn't be "
                              "loaded (") +
               why + QStringLiteral(").");
    return {};
}

}  // namespace

pipeline::Backgrounds::WebPlayer loadedWebPlayer()
{
    auto engine = std::make_shared<pipeline::Backgrounds::WebPlayer>();
    return [engine](const presenter::WebSite& site,
                    std::shared_ptr<pipeline::BackgroundFeed> feed) -> std::unique_ptr<pipeline::LiveBackground> {
        if (!*engine) {
            QString problem;
            *engine = loadEngine(&problem);
            if (!*engine) {
                feed->status(problem.toStdString());
                return nullptr;
            }
        }
        return (*engine)(site, std::move(feed));
    };
}

}  // namespace app
