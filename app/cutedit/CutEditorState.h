#pragma once
// The cut editor's state: the chosen tool and brush, the model loaded off the main thread with its
// progress, the scene once it is built, and the failure sentence when it cannot be. One state per
// showing of the sheet. Main thread; the load runs on the global thread pool and posts back, dropped
// once the state is closed or gone (a generation check).

#include "facetta/heads/CutScene.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace app::cutedit {

// What a left drag on the model does.
enum class CutTool { turn, keep, erase, face };
inline constexpr std::array<CutTool, 4> allCutTools{CutTool::turn, CutTool::keep, CutTool::erase, CutTool::face};
QString cutToolTitle(CutTool tool);

class CutEditorState : public QObject {
    Q_OBJECT
public:
    // Opens a model file for cutting on a loading thread; `HeadModel::openForCutting` with the face-mesh networks of
    // `facetta::modelFolder()` when not given.
    using Opener = std::function<std::shared_ptr<facetta::HeadModel>(const std::filesystem::path&,
                                                                     const facetta::ModelProgress&)>;
    explicit CutEditorState(Opener opener = {}, QObject* parent = nullptr);
    ~CutEditorState() override;

    facetta::heads::CutScene* scene() const { return scene_.get(); }
    const QString& problem() const { return problem_; }
    const QString& stage() const { return stage_; }
    double fraction() const { return fraction_; }
    CutTool tool() const { return tool_; }
    void setTool(CutTool tool);
    // Brush radius as a fraction of the model's size.
    double brush() const { return brush_; }
    void setBrush(double brush);
    std::int64_t edits() const { return edits_; }
    bool loading() const { return !scene_ && problem_.isEmpty(); }

    // Starts loading the model file unless a scene or a problem is already there.
    void load(const std::filesystem::path& file);
    // Runs a scene operation (undo, reset, reset face) when a scene is loaded, and counts the edit.
    void perform(void (facetta::heads::CutScene::*operation)());
    // The paint view's notice of a finished edit.
    void noteEdit();
    // The scene cannot be shown after all (the view cannot draw).
    void fail(const QString& problem);
    // The sheet closed: a load still running posts nothing any more.
    void close();

signals:
    // Any field changed.
    void changed();

private:
    Opener opener_;
    std::unique_ptr<facetta::heads::CutScene> scene_;
    QString problem_;
    QString stage_;
    double fraction_ = 0;
    CutTool tool_ = CutTool::erase;
    double brush_ = 0.06;
    std::int64_t edits_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace app::cutedit
