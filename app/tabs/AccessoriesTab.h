#pragma once
// The setup panel's Accessories tab: one block per kind (hair, hat, glasses, beard) with a grid of
// choice tiles and, while something of the kind is worn, "Adjust"; or a note when the current face
// takes no accessories. Reads and writes only through `AccessoryControls`. Main thread.

#include "app/tabs/AccessoryChoices.h"

#include <QPixmap>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string_view>

class QVBoxLayout;

namespace app {

class AccessoriesTab : public QWidget {
    Q_OBJECT
public:
    // `art`: the folder of the built pictures ("wig_<style>.png", "acc_<id>.png"); `symbol`: the
    // window's icon table, for tiles without a picture.
    AccessoriesTab(AccessoryControls& controls, std::filesystem::path art,
                   std::function<QIcon(std::string_view)> symbol, QWidget* parent = nullptr);

    // Builds the blocks again from the controls' current values.
    void refresh();

    // The thumbnail of a tile, or a null pixmap. Each table is read once per process.
    static QPixmap thumbnail(const std::filesystem::path& art, facetta::AccessoryKind kind, const std::string& id);

private:
    QWidget* makeBlock(const AccessoryBlock& block);

    AccessoryControls& controls_;
    std::filesystem::path art_;
    std::function<QIcon(std::string_view)> symbol_;
    QVBoxLayout* column_ = nullptr;
};

}  // namespace app
