#pragma once
// The Script tab: show or hide the prompter over the preview, follow the voice or scroll steadily, go
// back to the start; the list of scripts (choose, new, import from a file dialog or by dropping files,
// rename, delete), the current script's editor, and the look (face, size, line spacing) and play
// speed, stored under the keys the overlay reads. Everything else is the shared Prompter's.

#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QButtonGroup;
class QDialog;
class QMessageBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace platform {
class Defaults;
}
namespace teleprompter {
class Prompter;
}

namespace app {

class GreenSwitch;

class PrompterSection : public QWidget {
    Q_OBJECT
public:
    PrompterSection(teleprompter::Prompter& prompter, platform::Defaults& defaults, QWidget* parent = nullptr);

    // The file dialog (replaceable for tests): the files the user chose, or none.
    using ChooseFiles = std::function<std::vector<std::filesystem::path>(QWidget* parent)>;
    void setChooseFiles(ChooseFiles choose) { choose_ = std::move(choose); }
    void chooseImport();

    // The labels of the three sliders for given values.
    static QString sizeLabel(double size);
    static QString spacingLabel(double spacing);
    static QString speedLabel(double speed);
    static QString deleteTitle(const QString& name);

    // The open dialogs (none when closed), for tests.
    QDialog* renameDialog() const { return rename_; }
    QMessageBox* deleteDialog() const { return delete_; }
    void openRename(const QString& id);
    void openDelete(const QString& id);
    // What a drop brings: each local file becomes its own import, in turn; anything else is ignored.
    // True when at least one item came.
    bool dropItems(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refreshModes();
    void refreshNote();
    void refreshList();
    void refreshEditor();
    QSlider* addSlider(QVBoxLayout* column, const QString& title, const char* key, double low, double high,
                       double fallback, QString (*label)(double));

    teleprompter::Prompter& p_;
    platform::Defaults& defaults_;
    ChooseFiles choose_;
    GreenSwitch* show_ = nullptr;
    QPushButton* follow_ = nullptr;
    QPushButton* play_ = nullptr;
    QPushButton* back_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* importing_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listRows_ = nullptr;
    QWidget* current_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QButtonGroup* fonts_ = nullptr;
    QDialog* rename_ = nullptr;
    QMessageBox* delete_ = nullptr;
};

}  // namespace app
