#include "app/PresenterWiring.h"

#include "app/MiniPanel.h"
#include "app/PreviewPress.h"
#include "app/tabs/PresenterTab.h"
#include "app/tabs/WindowSheets.h"
#include "pipeline/AnimalFaces.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"

#include <QApplication>

namespace app {

ControlsTabs::PresenterHooks presenterHooks(pipeline::Pipeline& pipeline)
{
    ControlsTabs::PresenterHooks hooks;
    hooks.selectedAnimal = [&pipeline] { return pipeline.animals().selectedAnimal(); };
    hooks.presenterTab = [&pipeline](PresenterArms arms, std::vector<std::string>, std::optional<std::string>,
                                     QWidget* parent) -> QWidget* {
        tabs::PresenterTab::Actions actions;
        // The tab's mini-window button shows only where the app has a mini window.
        if (MiniPanel::shared())
            actions.openMiniWindow = [] {
                if (MiniPanel* mini = MiniPanel::shared())
                    mini->openFromMainWindow();
            };
        // The tab is made anew whenever the slides change (also while a sheet of it is open): the slide
        // sheets stay with the tab's place instead. A tab without a place keeps its own.
        if (parent) {
            auto* sheets = parent->findChild<tabs::WindowSheets*>(QString(), Qt::FindDirectChildrenOnly);
            if (!sheets)
                sheets = new tabs::WindowSheets(pipeline, true, parent);
            actions.windowSheets = [sheets] { return sheets; };
        }
        return new tabs::PresenterTab(pipeline, {arms.available, arms.own}, std::move(actions), parent);
    };
    return hooks;
}

void connectPresenterPresses(PreviewPress& press, pipeline::Pipeline& pipeline)
{
    PreviewPress::Slides slides;
    slides.presenter = [&pipeline] { return pipeline.slides().presenter(); };
    slides.zoom = [&pipeline] { return pipeline.slides().slideView().zoom; };
    slides.canZoom = [&pipeline] { return pipeline.slides().canZoomSlide(); };
    slides.zoomAt = [&pipeline](double factor, std::optional<QPointF> screen) {
        pipeline.slides().zoomSlide(factor, screen);
    };
    slides.pan = [&pipeline](double dx, double dy) { pipeline.slides().panSlide(dx, dy); };
    slides.pointAt = [&pipeline](QPointF picture, QPointF screen) {
        pipeline.slides().pointAt(picture);
        pipeline.slides().setSlidePointed(screen);
    };
    slides.releasePoint = [&pipeline] { pipeline.slides().releasePoint(); };
    press.setSlides(std::move(slides));
}

void installSlideKeys(pipeline::Pipeline& pipeline, QObject* owner)
{
    if (!qApp)
        return;
    qApp->installEventFilter(new tabs::SlideKeyFilter(pipeline, owner));
}

}  // namespace app
