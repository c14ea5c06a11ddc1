#pragma once
// The engine users run: the face-filter engine with every effect stage installed, in the order the
// stages rely on. The application, the tools and the benchmarks all build their engine here, so what a
// tool renders or a benchmark measures is the application's engine.

#include "facetta/engine/FilterEngine.h"

#include <filesystem>
#include <memory>

namespace facetta {

// The engine over the built-in pictures in `resources`, with the head models, worn items, looks, face
// paints, photo bodies (custom faces' eyes and mouths brought to life) and animal faces installed.
std::unique_ptr<FilterEngine> makeStandardEngine(const std::filesystem::path& resources);

}  // namespace facetta
