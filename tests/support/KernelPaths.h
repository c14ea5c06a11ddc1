#pragma once
// The two paths of the hand-tuned kernels on one machine: a test runs its cases on the AVX2 path (where
// the processor has it) and on the plain path, and compares them.

#include "facetta/image/KernelPaths.h"

#include <vector>

namespace quillora::test {

// While it lives, every kernel takes the vector path (`vectors`, where the processor has one) or the
// plain path; then the switch is as it was.
class KernelPath {
public:
    explicit KernelPath(bool vectors)
        : was_(facetta::image::plainKernels())
    {
        facetta::image::setPlainKernels(!vectors);
    }
    ~KernelPath() { facetta::image::setPlainKernels(was_); }
    KernelPath(const KernelPath&) = delete;
    KernelPath& operator=(const KernelPath&) = delete;

private:
    bool was_;
};

// The paths this processor has: the AVX2 one first where it has AVX2, then the plain one.
inline std::vector<bool> kernelPaths()
{
    return facetta::image::processorHasAvx2() ? std::vector<bool>{true, false} : std::vector<bool>{false};
}

inline const char* kernelPathName(bool vectors)
{
    return vectors ? "AVX2 path" : "plain path";
}

}  // namespace quillora::test
