// Counts the bytes held through operator new while a fuzz input runs, so that
// a target can check that no input makes the code hold far more memory than
// its size justifies. A peak many times the input is a fault even when it
// stays under the fuzzer's memory limit: inputs grow from kilobytes in the
// fuzzer to megabytes in documents, and a quadratic cost grows faster.
//
// Linking alloc_meter.cpp replaces the global operator new and delete; the
// counts are not synchronised, so targets stay single-threaded.
#pragma once

#include <cstddef>

namespace fuzz {

/// Starts a measurement: the peak restarts from what is held now.
void ResetPeak();
/// Bytes held at the highest point since ResetPeak, beyond what was held
/// when it was called.
std::size_t PeakSinceReset();

/// Checks the peak since ResetPeak against base + perByte * inputSize and
/// aborts with the numbers when it is above.
void RequirePeakWithin(std::size_t inputSize, std::size_t base, std::size_t perByte);

}  // namespace fuzz
