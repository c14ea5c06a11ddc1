#pragma once
// The prepared models, for benchmarks that link the face-finding library.

#include "facetta/faces/Inference.h"

#include <filesystem>
#include <vector>

namespace bench {

// Every network the face search, mesh, eyes, pet search and person mask load, and the mesh geometry,
// in the folder the programs read them from.
inline std::vector<std::filesystem::path> faceModels()
{
    namespace m = facetta::models;
    const auto dir = facetta::modelFolder();
    return {dir / m::blazeFace().file, dir / m::blazeFaceBack().file, dir / m::faceMesh().file,  dir / m::iris().file,
            dir / m::selfie().file,    dir / m::centerNet().file,     dir / "face_geometry.json"};
}

}  // namespace bench
