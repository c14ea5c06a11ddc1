// The remote over the real Pipeline: phone commands reach the filter state and the scenes, and the
// Pipeline's changes reach the phones.
#include "app/remote/PipelineRemoteHost.h"
#include "facetta/engine/FilterEngine.h"
#include "facetta/looks/AnimalFace.h"
#include "pipeline/AnimalFaces.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PipelineScenes.h"
#include "tests/remote/RemoteRig.h"
#include "tests/support/FakeCameras.h"

#include <algorithm>

using namespace remotetest;
using quillora::test::pumpUntil;

namespace {

class PipelineSeam : public RemoteRig {
protected:
    void SetUp() override
    {
        // The panel tests in this binary need widgets, so the application is made as one.
        quillora::test::widgetsApp();
        RemoteRig::SetUp();
        pipeline::Pipeline::Options o;
        o.defaults = defaults.get();
        o.appData = dir.path / "data";
        o.inhibitSleep = false;
        o.playSound = false;
        o.cameras = std::make_unique<quillora::test::FakeCameraSystem>();
        o.sink = std::make_unique<quillora::test::CountingSink>();
        model = std::make_unique<pipeline::Pipeline>(std::move(o));
        adapter = std::make_unique<app::remote::PipelineRemoteHost>(*model, *defaults);
        defaults->set("remoteUsed", true);
        remote = std::make_unique<remote::RemoteControl>(adapter.get(), options());
        ASSERT_TRUE(pumpUntil([&] { return linkIs(remote::RemoteControl::Link::Kind::on); }));
    }
    void TearDown() override
    {
        RemoteRig::TearDown();
        adapter.reset();
        model.reset();
    }
    std::unique_ptr<pipeline::Pipeline> model;
    std::unique_ptr<app::remote::PipelineRemoteHost> adapter;
};

TEST_F(PipelineSeam, PhoneCommandsChangeThePipeline)
{
    auto& p = paired();
    const Json* state = p.last("state");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ((*state)["effect"], std::string(facetta::textValue(model->filters().effect())));
    // Built-in scenes are listed, "builtin.none" is not.
    bool none = false;
    for (const auto& s : (*state)["scenes"])
        none = none || s["id"] == "builtin.none";
    EXPECT_FALSE(none);

    p.send({{"t", "filter"}, {"id", "banana"}});
    ASSERT_TRUE(pumpUntil([&] { return model->filters().effect() == facetta::Effect::banana; }));
    p.send({{"t", "set"}, {"id", "size"}, {"value", 1.4}});
    ASSERT_TRUE(pumpUntil([&] { return model->filters().fit({pipeline::PieceKind::shape}).size == 1.4; }));
    model->filters().set(pipeline::Param::mirrorPreview, true);
    p.send({{"t", "set"}, {"id", "x"}, {"value", 0.1}});
    ASSERT_TRUE(pumpUntil([&] { return model->filters().fit({pipeline::PieceKind::shape}).x == -0.1; }));
    p.send({{"t", "toggle"}, {"name", "bodyless"}, {"on", true}});
    ASSERT_TRUE(pumpUntil([&] { return model->filters().flag(pipeline::Param::bodyless); }));
    p.send({{"t", "clear"}});
    ASSERT_TRUE(
        pumpUntil([&] { return model->scenes().activeScene() == std::optional<std::string>("builtin.none"); }));

    // The Pipeline's own change reaches the phone.
    model->filters().setEffect(facetta::Effect::orange);
    ASSERT_TRUE(pumpUntil([&] { return p.last("state") && (*p.last("state"))["effect"] == "orange"; }));
}

// Choosing an animal face on the phone loads it and hands it to the engine, as the face grid does.
TEST_F(PipelineSeam, PhoneChoiceOfAnAnimalFaceLoadsIt)
{
    auto& p = paired();
    const auto& names = model->animalNames();
    ASSERT_NE(std::find(names.begin(), names.end(), "fox"), names.end());
    p.send({{"t", "filter"}, {"id", "animal:fox"}});
    ASSERT_TRUE(pumpUntil([&] { return model->animals().selectedAnimal() == std::optional<std::string>("fox"); }));
    model->animals().waitForLoads();
    EXPECT_EQ(model->filters().effect(), facetta::Effect::animal);
    EXPECT_EQ(defaults->string("animalID"), std::optional<std::string>("fox"));
    std::string worn;
    model->toEngine("test: the worn animal face", [&worn](facetta::FilterEngine& e) {
        if (e.settings().animalFace)
            worn = e.settings().animalFace->name;
    });
    model->drainFrameQueue();
    EXPECT_EQ(worn, "fox");
    // The phone is told which face is worn.
    ASSERT_TRUE(pumpUntil([&] { return p.last("state") && (*p.last("state"))["effect"] == "animal:fox"; }));

    // A face that is not installed changes nothing.
    p.send({{"t", "filter"}, {"id", "animal:nosuchface"}});
    p.send({{"t", "filter"}, {"id", "banana"}});
    ASSERT_TRUE(pumpUntil([&] { return model->filters().effect() == facetta::Effect::banana; }));
    EXPECT_EQ(model->animals().selectedAnimal(), std::optional<std::string>("fox"));
    EXPECT_EQ(defaults->string("animalID"), std::optional<std::string>("fox"));
}

}  // namespace
