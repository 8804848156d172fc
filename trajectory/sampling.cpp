#include "trajectory/sampling.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace calvix::trajectory_generators {

namespace {
// What one generate call may hold in samples. A tiny dt, or a move that never ends, must fail at once
// rather than grow a list until the process is killed.
constexpr double kSampleMemoryBudget = 1024.0 * 1024.0 * 1024.0;

// A Python object for a record: the instance itself, its entry in the binding library's registry of
// live instances and its slot in the returned list.
constexpr std::size_t kPythonObjectBytes = 128;

// A heap block as the allocator hands it out: the request plus its bookkeeping, in 16-byte steps.
std::size_t heapBlockBytes(std::size_t requested) {
    return requested == 0 ? 0 : (requested + 16 + 15) / 16 * 16;
}

// In double, so that no product overflows; a NaN or infinite count never fits.
bool fitsBudget(double sampleCount, std::size_t bytesPerSample) {
    return sampleCount * static_cast<double>(bytesPerSample) <= kSampleMemoryBudget;
}

std::string budgetMessage(double sampleCount, std::size_t bytesPerSample) {
    const double gib = sampleCount * static_cast<double>(bytesPerSample) / kSampleMemoryBudget;
    // Whole counts as such; the absurd ones of a dt near zero in short.
    char count[32];
    if (sampleCount < 1e15) {
        std::snprintf(count, sizeof count, "%.0f", sampleCount);
    } else {
        std::snprintf(count, sizeof count, "%.3g", sampleCount);
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  "The trajectory samples would take an estimated %.4g GiB (%s samples of %zu bytes), more than "
                  "the budget of 1 GiB for one generate call; a larger dt or a shorter move fits.",
                  gib, count, bytesPerSample);
    return text;
}
}  // namespace

SampleBudgetExceeded::SampleBudgetExceeded(double sampleCount, std::size_t bytesPerSample)
    : message_(budgetMessage(sampleCount, bytesPerSample)) {}

const char* const kNoGoalMessage = "No goal configured; call generate to produce a trajectory.";

void checkSamplePeriod(double dt) {
    if (!(dt > 0.0)) {
        throw std::invalid_argument("dt must be strictly positive.");
    }
}

std::size_t sampleBytes(std::size_t recordSize, std::initializer_list<std::ptrdiff_t> vectorLengths) {
    // The list of records, then each record moved into a heap block of its own, owned by its Python object.
    std::size_t bytes = recordSize + heapBlockBytes(recordSize) + kPythonObjectBytes;
    for (const std::ptrdiff_t length : vectorLengths) {
        bytes += heapBlockBytes(static_cast<std::size_t>(length) * sizeof(double));
    }
    return bytes;
}

std::size_t plannedSampleCount(const std::optional<Trapprof>& profile, double dt, std::size_t bytesPerSample) {
    const double steps = profile ? std::ceil(profile->duration() / dt) : 0.0;
    // The first sample, plus one the inexact running sum can add just short of the duration. In double,
    // so that no count overflows; an infinite duration fails here too.
    const double count = steps + 2.0;
    if (!fitsBudget(count, bytesPerSample)) {
        throw SampleBudgetExceeded(count, bytesPerSample);
    }
    return static_cast<std::size_t>(count);
}

void checkSampleBudget(std::size_t sampleCount, std::size_t bytesPerSample) {
    if (!fitsBudget(static_cast<double>(sampleCount), bytesPerSample)) {
        throw SampleBudgetExceeded(static_cast<double>(sampleCount), bytesPerSample);
    }
}

}  // namespace calvix::trajectory_generators
