#pragma once

#include "trajectory/trapprof.hpp"

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace calvix::trajectory_generators {

// Refuses a sampling period that is not greater than zero (NaN included).
void checkSamplePeriod(double dt);

// Whether something that travels `amount` (a joint's distance, the line's length, the turn's angle)
// makes a move: more than `threshold`. A NaN amount counts, so that the profile refuses it instead of
// it passing for no motion.
inline bool needsMotion(double amount, double threshold) { return amount > threshold || std::isnan(amount); }

// Bytes one sample of a generator's result holds at its peak, while generate's list is handed to
// Python: the native record in the list, the heap blocks of its vectors (of the given lengths), and the
// Python object made for it with the record it owns.
std::size_t sampleBytes(std::size_t recordSize, std::initializer_list<std::ptrdiff_t> vectorLengths);

// A generate call refused because its samples would exceed the memory budget. An allocation failure
// (MemoryError in Python) whose message says how large the samples would be and what fits.
class SampleBudgetExceeded : public std::bad_alloc {
public:
    SampleBudgetExceeded(double sampleCount, std::size_t bytesPerSample);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Number of samples of a move timed by `profile` (none: nothing moves) taken every `dt` seconds.
// Throws SampleBudgetExceeded, before anything is allocated, when they would hold more than the sample
// memory budget.
std::size_t plannedSampleCount(const std::optional<Trapprof>& profile, double dt, std::size_t bytesPerSample);

// The same check for a count already planned, once a sample turns out larger than planned.
void checkSampleBudget(std::size_t sampleCount, std::size_t bytesPerSample);

// Message of the guard against interpolating before any goal was set.
extern const char* const kNoGoalMessage;

// The clock both generators run a move on: its profile and the time of its current sample.
class MoveTiming {
public:
    // The profile's duration; 0 when nothing moves.
    double duration() const { return profile_ ? profile_->duration() : 0.0; }
    bool isDone() const { return time_ >= duration(); }
    // Path coordinate at t seconds; 1 when nothing moves, so the only sample is at the goal.
    double pathProgress(double t) const { return profile_ ? profile_->getPosition(t) : 1.0; }

    // Starts a new move at time 0.
    void restart(const std::optional<Trapprof>& profile) {
        profile_ = profile;
        time_ = 0.0;
    }

    // Every sample of the move, from time 0 in steps of dt, the last cut to land on the duration; times
    // are running sums of dt. makeSample(t, isFinal) makes one; if it throws, the clock stays at its time.
    template <typename Sample, typename MakeSample>
    std::vector<Sample> sampleMove(double dt, std::size_t plannedCount, MakeSample makeSample) {
        std::vector<Sample> samples;
        samples.reserve(plannedCount);
        for (;;) {
            const bool isFinal = isDone();
            samples.push_back(makeSample(time_, isFinal));
            if (isFinal) {
                return samples;
            }
            time_ = duration() < time_ + dt ? duration() : time_ + dt;
        }
    }

private:
    std::optional<Trapprof> profile_;
    double time_ = 0.0;
};

}  // namespace calvix::trajectory_generators
