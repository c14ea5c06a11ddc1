#pragma once
// Which path the hand-tuned kernels take (the image kit's, the room's, the heads' rasteriser and the
// networks' convolutions): their AVX2 loops where the processor has them, or their plain C++ loops.
// The processor is asked once, here; one switch keeps every kernel to its plain path, so that tests
// compare the two paths on one machine and a run can be measured on the plain path alone.
//   QV_PLAIN_KERNELS  presence, read once: every kernel keeps to its plain path
// A kernel reads its path once per call, never per pixel. Any thread.

namespace facetta::image {

// Whether this processor has AVX2, and AVX2 with FMA, whatever the switch says.
bool processorHasAvx2();
bool processorHasAvx2Fma();

// Whether the kernels built for AVX2 (and those for AVX2 with FMA) run: the processor has them and
// the plain paths are not forced.
bool avx2Kernels();
bool avx2FmaKernels();

// true keeps every kernel to its plain path; false lets them use the processor's vectors again.
void setPlainKernels(bool plain);
bool plainKernels();

}  // namespace facetta::image
