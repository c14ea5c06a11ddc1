#include "app/tabs/ScenesTab.h"

#include "app/tabs/BackgroundSwitch.h"
#include "app/tabs/GreenSwitch.h"
#include "app/tabs/SceneTile.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "platform/Defaults.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace app {

namespace {

QLabel* heading(const QString& text, qreal scale, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

ScenesTab::ScenesTab(pipeline::Pipeline& pipeline, platform::Defaults& defaults, QWidget* parent)
    : QWidget(parent)
    , pipeline_(pipeline)
    , defaults_(defaults)
{
    setObjectName(QStringLiteral("scenesTab"));
    auto* rows = new QVBoxLayout(this);
    rows->setSpacing(12);
    rows->addWidget(heading(QStringLiteral("Scenes"), 1.4, this));

    auto* gridHost = new QWidget(this);
    grid_ = new QGridLayout(gridHost);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(10);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
    rows->addWidget(gridHost);

    // The save row.
    auto* saveRow = new QHBoxLayout;
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(QStringLiteral("Name"));
    save_ = new QPushButton(QStringLiteral("Save scene"), this);
    saveRow->addWidget(name_, 1);
    saveRow->addWidget(save_, 0, Qt::AlignVCenter);
    rows->addLayout(saveRow);
    connect(save_, &QPushButton::clicked, this, &ScenesTab::saveTyped);
    connect(name_, &QLineEdit::returnPressed, this, &ScenesTab::saveTyped);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    rows->addWidget(divider);
    rows->addWidget(heading(QStringLiteral("Quick switches"), 1.0, this));

    filters_ = new GreenSwitch(QStringLiteral("Filters on"), this);
    filters_->setOn(pipeline_.filters().flag(pipeline::Param::filtersOn));
    connect(filters_, &GreenSwitch::toggled, this,
            [this](bool on) { pipeline_.filters().set(pipeline::Param::filtersOn, on); });
    connect(&pipeline_.filters(), &pipeline::FilterState::parameterChanged, filters_, [this] {
        const QSignalBlocker quiet(filters_);
        filters_->setOn(pipeline_.filters().flag(pipeline::Param::filtersOn));
    });
    rows->addWidget(filters_, 0, Qt::AlignLeft);

    background_ = new BackgroundSwitch(pipeline_, defaults_, this);
    rows->addWidget(background_);

    floating_ = new QCheckBox(QStringLiteral("Floating head"), this);
    floating_->setChecked(pipeline_.filters().flag(pipeline::Param::bodyless));
    connect(floating_, &QCheckBox::toggled, this,
            [this](bool on) { pipeline_.filters().set(pipeline::Param::bodyless, on); });
    connect(&pipeline_.filters(), &pipeline::FilterState::parameterChanged, floating_, [this] {
        const QSignalBlocker quiet(floating_);
        floating_->setChecked(pipeline_.filters().flag(pipeline::Param::bodyless));
    });
    rows->addWidget(floating_);

    removeAll_ = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload),
                                 QStringLiteral("Remove all filters"), this);
    removeAll_->setMinimumHeight(34);
    removeAll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(removeAll_, &QPushButton::clicked, this, [this] { pipeline_.scenes().allFiltersOff(); });
    rows->addWidget(removeAll_);
    rows->addStretch(1);

    connect(&pipeline_.scenes(), &pipeline::PipelineScenes::scenesChanged, this, &ScenesTab::rebuildGrid);
    rebuildGrid();
}

void ScenesTab::setRenameAction(RenameAction action)
{
    rename_ = std::move(action);
    rebuildGrid();
}

void ScenesTab::saveTyped()
{
    pipeline_.scenes().saveScene(name_->text().toStdString());
    name_->clear();
}

void ScenesTab::rebuildGrid()
{
    while (QLayoutItem* item = grid_->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    const bool mirrored = pipeline_.filters().flag(pipeline::Param::mirrorPreview);
    int index = 0;
    for (const auto& scene : pipeline_.scenes().scenes()) {
        std::function<void()> onRename;
        if (rename_)
            onRename = [this, id = scene.id] {
                for (const auto& s : pipeline_.scenes().scenes())
                    if (s.id == id)
                        rename_(id, QString::fromStdString(s.name));
            };
        auto* tile = new SceneTile(pipeline_, scene.id, mirrored, std::move(onRename));
        grid_->addWidget(tile, index / 2, index % 2);
        ++index;
    }
}

SceneTile* ScenesTab::tile(const std::string& id) const
{
    for (SceneTile* t : tiles())
        if (t->sceneId() == id)
            return t;
    return nullptr;
}

std::vector<SceneTile*> ScenesTab::tiles() const
{
    std::vector<SceneTile*> out;
    for (int i = 0; i < grid_->count(); ++i)
        if (auto* t = qobject_cast<SceneTile*>(grid_->itemAt(i)->widget()))
            out.push_back(t);
    return out;
}

}  // namespace app
