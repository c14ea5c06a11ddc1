#include "fuzz/GlbFuzz.h"

#include "facetta/heads/HeadModel.h"

namespace quillora::fuzz {

void readGlbOnce(std::span<const std::uint8_t> data)
{
    auto model = facetta::HeadModel::fromBytes(data);
    if (!model || !model->invariantProblem().empty())
        return;  // the app refuses such a model before drawing it
    model->applyFit({});
    model->makeLids();
    (void)model->drawStill(24);
}

}  // namespace quillora::fuzz
