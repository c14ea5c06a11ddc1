/*
 * Holds the editor's tool, brush and scene, and loads the model on the global thread pool. The
 * worker touches no member: it posts progress and the finished model to the main thread, where a
 * ticket with a generation number decides whether the report still counts. Changes are announced
 * through changed(), from which the sheet redraws itself.
 */
#include "app/cutedit/CutEditorState.h"

#include "facetta/faces/Inference.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace app::cutedit {

QString cutToolTitle(CutTool tool)
{
    switch (tool) {
    case CutTool::turn: return QStringLiteral("Turn");
    case CutTool::keep: return QStringLiteral("Keep");
    case CutTool::erase: return QStringLiteral("Erase");
    case CutTool::face: return QStringLiteral("Face");
    }
    return {};
}

namespace {

// Who a loading thread reports to: read on the main thread only.
struct LoadTicket {
    QPointer<CutEditorState> state;
    std::uint64_t generation = 0;
};

}  // namespace

// An empty opener selects the built-in one, so a caller can put in its own loading function.
CutEditorState::CutEditorState(Opener opener, QObject* parent)
    : QObject(parent)
    , opener_(opener ? std::move(opener)
                     : Opener([](const std::filesystem::path& file, const facetta::ModelProgress& progress) {
                           return facetta::HeadModel::openForCutting(file, facetta::modelFolder(), progress);
                       }))
    , stage_(QStringLiteral("Reading the model…"))
{
}

CutEditorState::~CutEditorState() = default;

// Emitting only on a real change matters, as the sheet calls this from its own changed() handler.
void CutEditorState::setTool(CutTool tool)
{
    if (tool_ == tool)
        return;
    tool_ = tool;
    emit changed();
}

void CutEditorState::setBrush(double brush)
{
    // Clamped before the comparison, so asking for 0.3 when the brush is already 0.25 emits
    // nothing.
    brush = std::clamp(brush, 0.02, 0.25);
    if (brush_ == brush)
        return;
    brush_ = brush;
    emit changed();
}

void CutEditorState::load(const std::filesystem::path& file)
{
    if (scene_ || !problem_.isEmpty())
        return;
    // A newer load wins: the older one's reports no longer match the generation.
    auto ticket = std::make_shared<const LoadTicket>(LoadTicket{this, ++generation_});
    // If load() took generation 1 and close() has since raised it to 2, ticket 1 no longer
    // matches. A destroyed state leaves the QPointer null.
    auto current = [](const LoadTicket& t) { return t.state && t.state->generation_ == t.generation; };
    // The worker gets its own copy, since the state may be destroyed before the task runs.
    Opener opener = opener_;
    QThreadPool::globalInstance()->start([ticket, current, opener, file] {
        auto progress = [ticket, current](const std::string& text, double fraction) {
            // Posted to qApp and not to the state, which the worker must not touch because it may
            // already be gone.
            QMetaObject::invokeMethod(
                qApp,
                [ticket, current, text = QString::fromStdString(text), fraction] {
                    if (!current(*ticket))
                        return;
                    ticket->state->stage_ = text;
                    ticket->state->fraction_ = fraction;
                    emit ticket->state->changed();
                },
                Qt::QueuedConnection);
        };
        std::shared_ptr<facetta::HeadModel> model = opener(file, progress);
        QMetaObject::invokeMethod(
            qApp,
            [ticket, current, model = std::move(model)]() mutable {
                if (!current(*ticket))
                    return;
                CutEditorState& st = *ticket->state;
                // The scene is built here on the main thread. Either scene_ or problem_ gets set,
                // and both end loading().
                if (!model)
                    st.problem_ = QStringLiteral("Could not read this model.");
                else if (auto scene = facetta::heads::CutScene::make(std::move(model)))
                    st.scene_ = std::move(scene);
                else
                    st.problem_ = QStringLiteral("Could not show this model.");
                emit st.changed();
            },
            Qt::QueuedConnection);
    });
}

void CutEditorState::perform(void (facetta::heads::CutScene::*operation)())
{
    if (scene_ && operation)
        (scene_.get()->*operation)();
    noteEdit();
}

void CutEditorState::noteEdit()
{
    ++edits_;
    emit changed();
}

// Leaves scene_ in place, so views holding a reference to it stay valid.
void CutEditorState::fail(const QString& problem)
{
    problem_ = problem;
    emit changed();
}

void CutEditorState::close()
{
    ++generation_;
}

}  // namespace app::cutedit
